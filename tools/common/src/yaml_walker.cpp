/*
 * Reads YAML configuration and gathers its faults in one list, so that a user sees them together
 * instead of one per run. WalkYaml parses the text and hands the root to a callback, which can
 * check it through a YamlWalker that adds to the same list. Scalar, Required and Number leave
 * their out value alone when a field is absent or of the wrong kind, so a default set beforehand
 * survives. Paths such as a.b[2] grow through Join and List, and name the field in each message.
 */
#include "zqtool/yaml_walker.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zqtool {

std::string ConfigError::Text() const {
  std::string t = file;
  if (line > 0) t.append(":").append(std::to_string(line));
  t += ": ";
  if (!field.empty()) t += field + ": ";
  return t + message;
}

std::optional<long long> ParseInteger(const std::string &text, long long min, long long max) {
  if (text.empty()) return std::nullopt;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise refuse a
  // good number.
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // Parsing must reach the end of the text: 12x stops at the x and is refused.
  if (errno != 0 || *end != '\0' || v < min || v > max) return std::nullopt;
  return v;
}

std::optional<double> ParseNumber(const std::string &text, double min, double max) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod accepts nan and inf. NaN compares false with both limits, so only the isfinite test
  // stops it.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < min || v > max) return std::nullopt;
  return v;
}

YamlWalker::YamlWalker(std::string file, std::vector<ConfigError> &errors, std::string rootField,
                       ShownText shown)
    : file_(std::move(file)), errors_(errors), rootField_(std::move(rootField)),
      shown_(std::move(shown)) {}

void YamlWalker::Fail(const YAML::Node &node, const std::string &field,
                      const std::string &message) {
  // Marks count lines from 0, messages from 1. An undefined node has no place in the text and gets
  // 0.
  FailAt(node.IsDefined() ? node.Mark().line + 1 : 0, field, message);
}

void YamlWalker::FailAt(int line, const std::string &field, const std::string &message) {
  errors_.push_back({file_, line, field, message});
}

// The optional shown_ function can change a value before it appears in a message; without it the
// text is shown as it stands.
std::string YamlWalker::Shown(const std::string &text) const {
  return shown_ ? shown_(text) : text;
}

std::string YamlWalker::Quoted(const std::string &text) const {
  std::string out(1, '\'');
  return out.append(Shown(text)).append(1, '\'');
}

std::string YamlWalker::Join(const std::string &path, const std::string &key) {
  return path.empty() ? key : path + "." + key;
}

// False only when the node is no mapping at all. Unknown fields are reported but still give true,
// so the caller goes on to check the known ones.
bool YamlWalker::Fields(const YAML::Node &map, const std::string &path,
                        const std::set<std::string> &known) {
  if (!map.IsMap()) {
    Fail(map, path.empty() ? rootField_ : path, "expected a mapping of fields");
    return false;
  }
  for (const auto &kv : map) {
    const std::string key = kv.first.Scalar();
    if (known.count(key) != 0) continue;
    std::string list;
    for (const auto &k : known)
      list += (list.empty() ? "" : ", ") + k;
    Fail(kv.first, Join(path, key), "unknown field (known: " + list + ")");
  }
  return true;
}

bool YamlWalker::Scalar(const YAML::Node &map, const std::string &path, const char *key,
                        std::string &out) {
  const YAML::Node n = map[key];
  // A key with nothing after it is null and counts as absent, without an error.
  if (!n.IsDefined() || n.IsNull()) return false;
  if (!n.IsScalar()) {
    Fail(n, Join(path, key), "expected a single value");
    return false;
  }
  out = n.Scalar();
  return true;
}

void YamlWalker::Required(const YAML::Node &map, const std::string &path, const char *key,
                          std::string &out) {
  // An empty string counts as missing too. The error carries the line of the enclosing mapping,
  // since an absent key has none.
  if (!Scalar(map, path, key, out) || out.empty()) Fail(map, Join(path, key), "missing");
}

void YamlWalker::Number(const YAML::Node &map, const std::string &path, const char *key,
                        double &out, double min, double max) {
  std::string v;
  if (!Scalar(map, path, key, v)) return;
  const auto n = ParseNumber(v, min, max);
  if (!n) {
    // A stream prints 0.5 as 0.5, where std::to_string would give 0.500000.
    std::ostringstream range;
    range << min << " to " << max;
    Fail(map[key], Join(path, key), Quoted(v) + " is not a number from " + range.str());
    return;
  }
  out = *n;
}

// Empty both for an absent field and for a bad one; only the bad one adds an error.
std::optional<long long> YamlWalker::IntegerValue(const YAML::Node &map, const std::string &path,
                                                  const char *key, long long min, long long max) {
  std::string v;
  if (!Scalar(map, path, key, v)) return std::nullopt;
  const auto n = ParseInteger(v, min, max);
  if (!n)
    Fail(map[key], Join(path, key),
         Quoted(v) + " is not a whole number from " + std::to_string(min) + " to " +
             std::to_string(max));
  return n;
}

std::vector<std::string> YamlWalker::Strings(const YAML::Node &map, const std::string &path,
                                             const char *key) {
  std::vector<std::string> out;
  const YAML::Node n = map[key];
  if (!n.IsDefined() || n.IsNull()) return out;
  // A single value is taken as a list of one, so key: a means the same as key: [a].
  if (n.IsScalar()) return {n.Scalar()};
  if (!n.IsSequence()) {
    Fail(n, Join(path, key), "expected a list, e.g. [a, b]");
    return out;
  }
  std::size_t i = 0;
  for (const auto &item : n) {
    if (!item.IsScalar())
      Fail(item, Join(path, key) + "[" + std::to_string(i) + "]", "expected a single value");
    else
      out.push_back(item.Scalar());
    // Counts refused items as well, so the index in a message is the position in the file.
    ++i;
  }
  return out;
}

// Calls one for each entry with its path, such as key[0]. The entry's own type is left for the
// callback to check.
void YamlWalker::List(const YAML::Node &root, const char *key,
                      const std::function<void(const YAML::Node &, const std::string &)> &one,
                      const std::string &what) {
  const YAML::Node list = root[key];
  if (!list.IsDefined() || list.IsNull()) return;
  if (!list.IsSequence()) {
    Fail(list, key, "expected " + what + " (lines starting with '- ')");
    return;
  }
  std::size_t i = 0;
  for (const auto &entry : list)
    one(entry, std::string(key) + "[" + std::to_string(i++) + "]");
}

void WalkYaml(const std::string &text, const std::string &file, std::vector<ConfigError> &errors,
              const std::function<void(const YAML::Node &)> &walk) {
  try {
    walk(YAML::Load(text));
  } catch (const YAML::Exception &e) {
    errors.push_back({file, e.mark.is_null() ? 0 : e.mark.line + 1, "", e.msg});
  }
}

// The result is the error, so empty means success. On failure text is left untouched.
std::optional<ConfigError> ReadConfigText(const std::string &path, std::string &text) {
  std::ifstream in(path);
  if (!in) return ConfigError{path, 0, "", std::string("cannot read: ") + std::strerror(errno)};
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return std::nullopt;
}

} // namespace zqtool
