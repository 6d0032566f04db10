// Destination records in the vault: the compact JSON array [url, key].
#include "platforms/destination.hpp"
#include "platforms/destinations.hpp"
#include "platforms/record.hpp"
#include "vault/vault.hpp"

namespace platforms {

// Three kinds of failure stay apart: "ID" for an index without a record, the vault's own error
// unchanged, and "VAULT" for a record of the wrong shape. Text that is not JSON parses to a
// discarded value, which the array test refuses.
core::Result<std::pair<std::string, std::string>> load(unsigned index) {
  auto record = record_of(index);
  if (!record) return core::fail("ID");
  auto text = vault::get(std::string(*record));
  if (!text) return text.take_error();
  auto value = core::Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_string())
    return core::fail("VAULT");
  return std::pair{value[0].get<std::string>(), value[1].get<std::string>()};
}

core::Json stored_servers() {
  core::Json servers = core::Json::object();
  for (unsigned i = 0; i < kDestinations; ++i) {
    auto stored = load(i);
    if (stored) servers[std::to_string(i)] = std::move(stored->first);
  }  // each key is dropped with its record here
  return servers;
}

// The TLS connection comes first, so a server that cannot be reached leaves the old record
// untouched.
core::Task<core::Status> save(unsigned index, std::string url, std::string key) {
  {
    auto connection = co_await tls(url);
    if (!connection) co_return connection.take_error();
  }  // closed at once
  co_return store_record(index, url, key);
}

core::Status store_record(unsigned index, const std::string& url, const std::string& key) {
  auto record = record_of(index);
  if (!record) return core::fail("ID");
  std::string text;
  try {
    text = core::Json::array({url, key}).dump();
  } catch (const core::Json::exception&) {
    return core::fail("VAULT");  // not UTF-8: cannot be written as a JSON record
  }
  return vault::save(std::string(*record), text);
}

// One item on this page is not enough: a next page, in either of the two paging styles, could hold
// another, so it also gives "CHOOSE". A null marker counts as no next page. The returned pointer
// lives only as long as `answer`.
core::Result<const core::Json*> unique(const core::Json& answer, std::string_view member) {
  if (!answer.is_object()) return core::fail("CHOOSE");
  if (auto next = answer.find("nextPageToken"); next != answer.end() && !next->is_null())
    return core::fail("CHOOSE");
  if (auto paging = answer.find("paging"); paging != answer.end() && paging->is_object()) {
    if (auto next = paging->find("next"); next != paging->end() && !next->is_null()) return core::fail("CHOOSE");
  }
  auto items = answer.find(member);
  if (items == answer.end() || !items->is_array() || items->size() != 1) return core::fail("CHOOSE");
  return &items->front();
}

}  // namespace platforms
