// Texts the table sends to the server: the load request and the add, edit and
// delete commands.
#include <string>

#include "foundation/json.h"
#include "platform/regional.h"
#include "tables/base_client.h"
#include "tables/text.h"

namespace {

// The member value of a changed column, from its edit buffer; false for types
// that have no value form (they are left out).
bool MemberValue(const Stru_Column& f, uint8_t type, std::string& v) {
  const Stru_Temp& t = f.Temp;
  switch (type) {
    case kFieldInteger:
    case kFieldHex:
      v = std::to_string(t.DataInteger);
      return true;
    case kFieldString:
    case kFieldText:
      v = "\"" + JSONString(t.DataString) + "\"";
      return true;
    case kFieldByte:
      v = std::to_string(t.DataByte);
      return true;
    case kFieldBoolean:
      v = t.DataBoolean ? "T" : "F";
      return true;
    case kFieldWord:
      v = std::to_string(t.DataWord);
      return true;
    case kFieldFloat:
      v = plat::FormatFloat(t.DataFloat);
      return true;
    case kFieldDouble:
      v = plat::FormatFloat(t.DataDouble);
      return true;
    case kFieldCardinal:
    case kFieldSeconds:
      v = std::to_string(t.DataCardinal);
      return true;
    case kFieldDateTime:
      v = "\"" + tables::DateTimeText(t.DataDateTime) + "\"";
      return true;
    case kFieldBytes: {
      v = "[";
      for (size_t k = 0; k < t.DataArrayByte.size(); ++k) {
        if (k != 0) v += ",";
        v += std::to_string(t.DataArrayByte[k]);
      }
      v += "]";
      return true;
    }
    case kFieldInt64:
      v = std::to_string(t.DataInt64);
      return true;
    case kFieldLookup16:
    case kFieldLookup8:
      // Escaped like every other text: a quote must not end the value early.
      v = "\"" + JSONString(t.DataString) + "\"";
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string TBaseClient::LoadRequest() {
  std::string digests;
  for (auto& f : Fields) {
    if (Col(*f).MD5.empty()) continue;
    if (!digests.empty()) digests += ",";
    digests += "\"" + JSONString(Col(*f).name) + "\":\"" + Col(*f).MD5 + "\"";
  }
  return "{\"$c$\":\"database\",\"command\":\"gettableraw\",\"refresh\":1,\"name\":\"" +
         NameTableS + "\"" + ",\"md5\":{" + digests + "}" + ",\"filter\":" + FLoadFilter + "}";
}

std::string TBaseClient::GetJSONLoad() {
  try {
    {
      svc::RecursiveMutexLock g(mutex_);
      if (FFlagLoadData || FSendLoadData) return {};
      Clear();
    }
    // The cache files are read without the lock (CacheLoad takes it to place
    // them); only the link thread loads a table, so nothing comes between.
    CacheLoad();
    svc::RecursiveMutexLock g(mutex_);
    std::string text = LoadRequest();
    FSendLoadData = true;
    return text;
  } catch (...) {
    return {};
  }
}

std::string TBaseClient::GetJSONReload() {
  svc::RecursiveMutexLock g(mutex_);
  if (!FFlagLoadData || ReloadPending || !FLoadFileName.empty()) return {};
  try {
    std::string text = LoadRequest();
    ReloadPending = true;
    return text;
  } catch (...) {
    return {};
  }
}

namespace {

// The opening of a change command; `user` is null when the commands carry none.
std::string CommandHead(const std::string* user, const char* command) {
  std::string s = "{\"$c$\":\"database\",";
  if (user != nullptr) s += "\"user\":\"" + JSONString(*user) + "\",";
  s += "\"command\":\"";
  s += command;
  s += "\",";
  return s;
}

}  // namespace

int32_t TBaseClient::Post() {
  svc::RecursiveMutexLock g(mutex_);
  if (!FRecordNE) {
    FRefreshYes = true;
    return -1;
  }
  FRecordNE = false;
  FieldGFB* slave = FindField(FSlaveField);
  if (slave != nullptr && Col(*slave).TypeField == kFieldInteger) {
    Col(*slave).Temp.DataInteger = MasterValue();
    Col(*slave).Temp.TypeField = kFieldInteger;
  }
  std::string members;
  for (auto& f : Fields) {
    if (Col(*f).Temp.TypeField == 0) continue;
    std::string v;
    if (MemberValue(Col(*f), Col(*f).TypeField, v)) {
      if (!members.empty()) members += ",";
      members += "\"" + JSONString(Col(*f).name) + "\":" + v;
    }
    Col(*f).Temp.TypeField = 0;
  }
  std::string body = "\"nametable\":\"" + NameTableS + "\",";
  if (FEditRecord) body += "\"n_abs\":" + std::to_string(FBEdit) + ",";
  body += "\"fields\":{" + members + "}";
  const char* command = FEditRecord ? "neteditdatadatabase" : "netadddatadatabase";
  Send(CommandHead(FSendUser ? &User : nullptr, command) + body + "}");
  FRefreshYes = true;
  return -1;
}

void TBaseClient::DeleteRecordCurrent() {
  svc::RecursiveMutexLock g(mutex_);
  FieldGFB* key = GetFieldCurrent("n_abs");
  const int32_t n = key ? key->GetAsInteger() : 0;
  Send(CommandHead(FSendUser ? &User : nullptr, "netdeletedatadatabase") + "\"nametable\":\"" +
       NameTableS + "\",\"n_abs\":\"" + std::to_string(n) + "\",}");
  DeletedRecordL(n);
}
