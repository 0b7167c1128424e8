#include "shell/context.h"

#include <cctype>

namespace shell {
namespace {

const char* directive_name(PolicyDirective d) {
  return d == PolicyDirective::Script ? "script-src" : "style-src";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

AssetTable::AssetTable(Files files, std::vector<PolicyHash> policy_hashes,
                       PageHashes page_policy_hashes)
    : files_(std::move(files)),
      policy_hashes_(std::move(policy_hashes)),
      page_policy_hashes_(std::move(page_policy_hashes)) {}

std::optional<std::span<const uint8_t>> AssetTable::get(std::string_view key) const {
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

const std::vector<PolicyHash>& AssetTable::page_policy_hashes(std::string_view key) const {
  static const std::vector<PolicyHash> none;
  auto it = page_policy_hashes_.find(key);
  return it == page_policy_hashes_.end() ? none : it->second;
}

std::string AssetTable::served_policy(std::string_view policy, std::string_view key) const {
  // Split into directives, each kept as its text without the separator.
  std::vector<std::string> directives;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t semi = policy.find(';', start);
    std::string_view d = trim(policy.substr(start, semi == policy.npos ? policy.npos : semi - start));
    if (!d.empty()) directives.emplace_back(d);
    if (semi == policy.npos) break;
    start = semi + 1;
  }

  auto add = [&](const PolicyHash& h) {
    std::string name = directive_name(h.directive);
    for (auto& d : directives) {
      // Directive names are case-insensitive; ours are written in lower case.
      std::string head = d.substr(0, d.find(' '));
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (head == name) {
        d += " " + h.source;
        return;
      }
    }
    directives.push_back(name + " " + h.source);
  };
  for (const auto& h : policy_hashes_) add(h);
  for (const auto& h : page_policy_hashes(key)) add(h);

  std::string out;
  for (size_t i = 0; i < directives.size(); ++i) {
    if (i) out += "; ";
    out += directives[i];
  }
  return out;
}

}  // namespace shell
