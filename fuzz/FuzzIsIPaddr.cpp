// Fuzz target: IsIPaddr on any text, compared with the rule written out with the standard
// library's number parser: four fields between dots, each leading spaces, one sign, decimal or
// hexadecimal after "$", "x" or "0x", a value from 0 to 255 ("-0" included), nothing after it.
// An address the check accepts is also the only kind the block lists take.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "admin/IPaddrFilter.h"
#include "util/HashList.h"

namespace {

bool FieldByRule(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  int base = 10;
  if (!field.empty() && (field.front() == '$' || field.front() == 'x' || field.front() == 'X')) {
    base = 16;
    field.remove_prefix(1);
  } else if (field.size() >= 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) {
    base = 16;
    field.remove_prefix(2);
  }
  // from_chars takes no sign of its own here: the field must be digits only.
  if (field.empty() || field.front() == '-' || field.front() == '+') return false;
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
  if (error == std::errc::result_out_of_range) return false;
  if (error != std::errc() || end != field.data() + field.size()) return false;
  return value <= 255 && (!negative || value == 0);
}

bool AddressByRule(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    fields.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (fields.size() != 4) return false;
  for (std::string_view field : fields) {
    if (!FieldByRule(field)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesh;
  using namespace kesh::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool accepted = IsIPaddr(text);
  Check(accepted == AddressByRule(text), "IsIPaddr follows the rule");

  THashList blocked(16);
  THashList temporary(16);
  TIPaddrFilter filter(blocked, temporary, ScratchFolder::Path());
  filter.AddTempBlockIPaddr(text);
  filter.AddTempBlockIPaddr(text);
  Check(temporary.Count() == (accepted ? 1 : 0), "the list takes addresses only, once");
  Check(filter.IsBlockedIPaddr(text) == accepted, "an added address is blocked");
  filter.DelTempBlockIPaddr(text);
  Check(!filter.IsBlockedIPaddr(text), "a removed address is not blocked");
  return 0;
}
