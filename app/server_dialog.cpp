/*
 * A dialog that edits the server address list, the port under the key it was given, and the
 * scrambler table file, all in the user's setup.ini. Each edit of the table field reloads the
 * table and shows its fingerprint, or the reason it cannot be loaded. SaveClick checks the address
 * and the table before writing anything. It closes the dialog only when TSetupIni::WriteServer
 * succeeds, and otherwise shows the problem in red under the form.
 */
#include "app/server_dialog.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "app/qtext.h"
#include "app/setup_ini.h"
#include "foundation/scrambler.h"
#include "foundation/scrambler_table.h"
#include "platform/text1251.h"

TServerDialog::TServerDialog(TSetupIni& ini, std::string port_key, std::string dir, QWidget* parent)
    : QDialog(parent), ini_(ini), port_key_(std::move(port_key)), dir_(std::move(dir)) {
  setObjectName(QStringLiteral("ServerDialog"));
  setWindowTitle(QW("Настройка сервера"));

  Address = new QLineEdit(this);
  Address->setObjectName(QStringLiteral("Address"));
  Address->setPlaceholderText(QW("адрес или имя, несколько через запятую"));
  Address->setMinimumWidth(300);
  // A server that is not named anywhere yet is typed in, not the default's guess.
  if (ini_.NamesServer()) Address->setText(ToQ(ini_.Address()));

  Port = new QSpinBox(this);
  Port->setObjectName(QStringLiteral("Port"));
  Port->setRange(1, 65535);
  // The same spin box serves both programs: the key passed in decides which stored port it starts
  // from and which key it is later written to.
  Port->setValue(port_key_ == "Port" ? ini_.Port() : ini_.PortU());

  TableFile = new QLineEdit(this);
  TableFile->setObjectName(QStringLiteral("TableFile"));
  TableFile->setPlaceholderText(QW("встроенная таблица"));
  // Shows the name as stored, which may be relative. TablePath resolves it against the working
  // folder.
  TableFile->setText(ToQ(ini_.ScramblerTable()));
  Browse = new QToolButton(this);
  Browse->setObjectName(QStringLiteral("Browse"));
  Browse->setText(QStringLiteral("..."));
  Browse->setToolTip(QW("Выбрать файл таблицы"));
  auto* table_row = new QHBoxLayout;
  table_row->addWidget(TableFile, 1);
  table_row->addWidget(Browse);

  Fingerprint = new QLabel(this);
  Fingerprint->setObjectName(QStringLiteral("Fingerprint"));
  Fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Problem = new QLabel(this);
  Problem->setObjectName(QStringLiteral("Problem"));
  Problem->setWordWrap(true);
  QPalette red = Problem->palette();
  red.setColor(QPalette::WindowText, Qt::darkRed);
  Problem->setPalette(red);

  auto* form = new QFormLayout;
  form->addRow(QW("Адреса сервера"), Address);
  form->addRow(QW("Порт"), Port);
  form->addRow(QW("Таблица скремблера"), table_row);
  form->addRow(QW("Отпечаток таблицы"), Fingerprint);

  Save = new QPushButton(QW("Сохранить"), this);
  Save->setObjectName(QStringLiteral("Save"));
  Save->setDefault(true);
  Cancel = new QPushButton(QW("Отмена"), this);
  Cancel->setObjectName(QStringLiteral("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Save);
  buttons->addWidget(Cancel);

  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addWidget(Problem);
  top->addLayout(buttons);

  connect(Save, &QPushButton::clicked, this, [this] { SaveClick(); });
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(Browse, &QToolButton::clicked, this, &TServerDialog::BrowseClick);
  // Connected after the field has been filled, so the explicit call below gives the first
  // fingerprint line.
  connect(TableFile, &QLineEdit::textChanged, this, &TServerDialog::ShowFingerprint);
  ShowFingerprint();
}

std::string TServerDialog::TablePath() const {
  const std::string utf8 = TableFile->text().trimmed().toStdString();
  if (utf8.empty()) return utf8;
  // With dir_ "/home/op/" and "site.tbl", this gives "/home/op/site.tbl"; an absolute path is kept
  // as it is. The result is only right if dir_ ends in '/'.
  return std::filesystem::path(utf8).is_absolute() ? utf8 : dir_ + utf8;
}

bool TServerDialog::CheckTable(std::string& fingerprint, std::string& reason) const {
  const std::string path = TablePath();
  // An empty field means the built-in table, which needs no loading and so never fails.
  if (path.empty()) {
    fingerprint = ScramblerFingerprint(BuiltinScramblerTable());
    return true;
  }
  TScramblerTable t;
  // On failure LoadScramblerTable fills reason, and fingerprint is left unset.
  if (!LoadScramblerTable(path, t, reason)) return false;
  fingerprint = ScramblerFingerprint(t.data());
  return true;
}

void TServerDialog::ShowFingerprint() {
  std::string fingerprint, reason;
  if (!CheckTable(fingerprint, reason)) {
    Fingerprint->setText(QW("нет: ") + QString::fromStdString(reason));
    return;
  }
  // The fingerprint of the built-in table is marked as such, so it is not taken for a file's.
  Fingerprint->setText(TablePath().empty()
                           ? QW("встроенная (") + QString::fromStdString(fingerprint) + ")"
                           : QString::fromStdString(fingerprint));
}

void TServerDialog::BrowseClick() {
  // The file dialog opens in the working folder when the field is empty, otherwise at the current
  // file.
  const QString start =
      TablePath().empty() ? QString::fromStdString(dir_) : QString::fromStdString(TablePath());
  const QString file = QFileDialog::getOpenFileName(this, QW("Таблица скремблера"), start);
  // A cancelled file dialog returns an empty name and leaves the field as it was.
  if (!file.isEmpty()) TableFile->setText(file);
}

bool TServerDialog::SaveClick() {
  const QString address = Address->text().trimmed();
  // An address made of commas only, such as ",," (two commas in a text of size 2), counts as
  // empty.
  if (address.isEmpty() || address.count(QLatin1Char(',')) == address.size()) {
    Problem->setText(QW("Укажите адрес сервера"));
    Address->setFocus();
    return false;
  }
  std::string fingerprint, reason;
  if (!CheckTable(fingerprint, reason)) {
    Problem->setText(QW("Таблица скремблера: ") + QString::fromStdString(reason));
    TableFile->setFocus();
    return false;
  }
  // The port's range of 1 to 65535 keeps the cast within 16 bits. The table name is written as
  // typed (trimmed), so a relative name stays relative.
  if (!ini_.WriteServer(FromQ(address), port_key_, static_cast<uint16_t>(Port->value()),
                        FromQ(TableFile->text().trimmed()))) {
    Problem->setText(QW("Не удалось записать ") + QString::fromStdString(ini_.path()));
    return false;
  }
  accept();
  return true;
}
