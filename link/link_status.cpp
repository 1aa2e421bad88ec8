/*
 * Turns the link status into text for the operator: where the link points, and what a disconnect
 * code means, in Windows-1251.
 */
#include "link/link_status.h"

#include "platform/text1251.h"

std::string TLinkStatus::Where() const {
  if (Address.empty()) return Host;
  if (Address.rfind(Host + ":", 0) == 0) return Address;
  return Host + " (" + Address + ")";
}

std::string DisconnectReason(int code) {
  switch (code) {
    case -1:
      return W1251("сервер отказал в доступе");
    case 1:
      return W1251("сервер молчит больше 10 секунд");
    case 2:
      return W1251("сервер не подтвердил пакет после 20 отправок");
    case 3:
      return W1251("не удалось создать файл для приёма");
    case 4:
      return W1251("пришли данные файла, которого не ждали");
    case 5:
      return W1251("повреждённый пакет от сервера");
    case 7:
      return W1251("нет данных 30 секунд во время загрузки таблиц");
    case 9:
      return W1251("сервер не смог отправить файл");
    case 12:
      return W1251("сервер не может отправить файл");
    // Codes without their own text, such as 6, get the word for code followed by the number.
    default:
      return W1251("код ") + std::to_string(code);
  }
}
