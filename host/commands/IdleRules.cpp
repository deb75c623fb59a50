/*
 * Reads a plug-in's idle rules from the JSON file beside it. LoadIdleRules checks that the file is
 * a regular file of bounded size and reads it whole. ParseIdleRules then checks the shape rule by
 * rule and fills IdleRule values. It stops at the first bad rule, with a message naming the origin
 * and the rule's 1-based number, and *rules keeps only the rules completed before it.
 */
#include "host/commands/IdleRules.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace fxhost {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr size_t kMaxFile = 1 << 20;  // a rules file is a few kilobytes

// A name must be a non-empty JSON string.
bool IsName(const json& j) { return j.is_string() && !j.get<std::string>().empty(); }

}  // namespace

std::string IdleRulesPathFor(const std::string& pluginPath) {
  // Only the last extension is replaced: "lib/Foo.so" gives "lib/Foo.idle.json". u8path keeps
  // UTF-8 paths intact.
  return fs::u8path(pluginPath).replace_extension(".idle.json").u8string();
}

bool ParseIdleRules(const std::string& text, const std::string& origin, std::vector<IdleRule>* rules,
                    std::string* err) {
  rules->clear();
  // With exceptions off, bad JSON gives a discarded value instead of throwing.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("rules") || !doc["rules"].is_array()) {
    *err = origin + ": expected {\"rules\": [...]}";
    return false;
  }
  int n = 0;
  for (const json& r : doc["rules"]) {
    ++n;
    const std::string where = origin + ": rule " + std::to_string(n);
    if (!r.is_object() || !r.contains("params") || !r["params"].is_array() || r["params"].empty() ||
        !r.contains("when") || !r["when"].is_array() || r["when"].empty() || !r.contains("note") ||
        !IsName(r["note"])) {
      *err = where + ": expected \"params\", \"when\" (lists, not empty) and \"note\"";
      return false;
    }
    IdleRule rule;
    rule.note = r["note"].get<std::string>();
    for (const json& p : r["params"]) {
      if (!IsName(p)) {
        *err = where + ": a parameter's name is not a text";
        return false;
      }
      rule.params.push_back(p.get<std::string>());
    }
    for (const json& c : r["when"]) {
      IdleCondition cond;
      // option == range refuses a condition carrying both "is" and "at_most", or neither.
      const bool option = c.is_object() && c.contains("is") && IsName(c["is"]);
      const bool range = c.is_object() && c.contains("at_most") && c["at_most"].is_number();
      if (!c.is_object() || !c.contains("control") || !IsName(c["control"]) || option == range) {
        *err = where + ": a condition is {\"control\": NAME, \"is\": OPTION} or {\"control\": NAME, \"at_most\": N}";
        return false;
      }
      cond.control = c["control"].get<std::string>();
      if (option) {
        cond.is = c["is"].get<std::string>();
      } else {
        // When "is" is set instead, atMost stays 0.0.
        cond.atMost = c["at_most"].get<double>();
      }
      rule.when.push_back(std::move(cond));
    }
    rules->push_back(std::move(rule));
  }
  return true;
}

bool LoadIdleRules(const std::string& path, std::vector<IdleRule>* rules, std::string* err) {
  rules->clear();
  std::error_code ec;
  const fs::path p = fs::u8path(path);
  // A missing file is not an error: the plug-in simply has no rules.
  if (!fs::exists(p, ec)) return true;
  // Directories, files over kMaxFile, and any error from the checks are all refused as not a rules
  // file.
  if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) > kMaxFile || ec) {
    *err = path + ": not a rules file";
    return false;
  }
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A failed or short read sets the stream's state and is refused here rather than parsed.
  if (!in) {
    *err = path + ": cannot be read";
    return false;
  }
  return ParseIdleRules(text.str(), path, rules, err);
}

}  // namespace fxhost
