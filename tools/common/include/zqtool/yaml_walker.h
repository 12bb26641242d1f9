// The walk over a YAML configuration that both services share, so that a
// mistake reads the same in either: "file:12: zones[1].readers[0]: ...",
// every mistake of a file at once.
#pragma once

#include <yaml-cpp/yaml.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zqtool {

struct ConfigError {
  std::string file;
  int line = 0; // 1-based; 0 when the whole file is meant
  std::string field;
  std::string message;
  std::string Text() const; // "file:12: field: message"
};

// Whole numbers and numbers in a range, the whole text or nothing.
std::optional<long long> ParseInteger(const std::string &text, long long min, long long max);
std::optional<double> ParseNumber(const std::string &text, double min, double max);

// How a value is quoted back in a complaint (a product may escape bytes
// that a terminal should not get).
using ShownText = std::function<std::string(std::string_view)>;

class YamlWalker {
public:
  // rootField names the top of the file where a complaint has no field of
  // its own.
  YamlWalker(std::string file, std::vector<ConfigError> &errors, std::string rootField = {},
             ShownText shown = {});

  void Fail(const YAML::Node &node, const std::string &field, const std::string &message);
  void FailAt(int line, const std::string &field, const std::string &message);
  std::string Shown(const std::string &text) const;
  std::string Quoted(const std::string &text) const; // 'text', shown

  static std::string Join(const std::string &path, const std::string &key);

  // A mapping whose keys are all in known; complains about the others.
  bool Fields(const YAML::Node &map, const std::string &path, const std::set<std::string> &known);
  // A single value under key; false when absent or null (or not single).
  bool Scalar(const YAML::Node &map, const std::string &path, const char *key, std::string &out);
  void Required(const YAML::Node &map, const std::string &path, const char *key, std::string &out);
  void Number(const YAML::Node &map, const std::string &path, const char *key, double &out,
              double min, double max);
  template <typename T>
  void Integer(const YAML::Node &map, const std::string &path, const char *key, T &out,
               long long min, long long max) {
    if (const auto n = IntegerValue(map, path, key, min, max)) out = static_cast<T>(*n);
  }
  // A list of single values, or one value standing for a list of one.
  std::vector<std::string> Strings(const YAML::Node &map, const std::string &path, const char *key);
  // A list of entries under key, each handed to one(entry, "key[i]").
  void List(const YAML::Node &root, const char *key,
            const std::function<void(const YAML::Node &, const std::string &)> &one,
            const std::string &what = "a list");

private:
  std::optional<long long> IntegerValue(const YAML::Node &map, const std::string &path,
                                        const char *key, long long min, long long max);

  std::string file_;
  std::vector<ConfigError> &errors_;
  std::string rootField_;
  ShownText shown_;
};

// Parses text as YAML and hands its root to walk; a YAML syntax error (or
// one found on the walk) becomes a ConfigError at its line.
void WalkYaml(const std::string &text, const std::string &file, std::vector<ConfigError> &errors,
              const std::function<void(const YAML::Node &)> &walk);

// The whole of a file, or a complaint naming it.
std::optional<ConfigError> ReadConfigText(const std::string &path, std::string &text);

} // namespace zqtool
