// The vault's behaviour table, run unchanged against every store backend.
// Include in exactly one source file per test binary, then instantiate:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Memory, VaultTable, vault_test::MemoryBackend);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "support/backends.hpp"
#include "support/quiet.hpp"
#include "vault/base64.hpp"
#include "vault/cipher.hpp"
#include "vault/header.hpp"
#include "vault/vault.hpp"

namespace vault_test {

// Deterministic printable text of a given length, different per seed.
inline std::string text(size_t length, unsigned seed) {
  std::string out;
  out.reserve(length);
  // The generator relies on unsigned 32-bit wraparound, so a seed gives the same text on every run
  // and a failure can be repeated.
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < length) {
    // The top byte picks one of 94 characters from '!' to '~', so there are no spaces or control
    // characters. A top byte of 200 gives 200 % 94 = 12, which is '-'.
    x = x * 1664525u + 1013904223u;
    out += static_cast<char>('!' + (x >> 24) % 94);
  }
  return out;
}

// Characters of the encoded record for a value of n bytes.
inline size_t encoded_chars(size_t n) {
  // Base64 turns each started group of 3 bytes into 4 characters. With 28 bytes of nonce and tag,
  // 40 bytes give (40 + 28 + 2) / 3 = 23 groups, so 92 characters.
  return (n + vault::NONCE_BYTES + vault::TAG_BYTES + 2) / 3 * 4;
}

// Counts calls that overlap; LOCK must keep it at one.
class OverlapProbe final : public vault::Store {
 public:
  // Shares the backend's store, so a test can look at the entries directly while the vault goes
  // through the probe.
  explicit OverlapProbe(std::shared_ptr<vault::Store> inner) : inner_(std::move(inner)) {}
  core::Result<std::optional<std::string>> read(const std::string& e) override {
    // Lives until the function returns, so the whole inner call counts as being inside.
    Scope s(*this);
    return inner_->read(e);
  }
  core::Status write(const std::string& e, const std::string& v) override {
    Scope s(*this);
    return inner_->write(e, v);
  }
  core::Status remove(const std::string& e) override {
    Scope s(*this);
    return inner_->remove(e);
  }
  // The highest number of calls ever inside at once; read it after the threads are joined.
  int most() const { return most_; }

 private:
  struct Scope {
    OverlapProbe& p;
    explicit Scope(OverlapProbe& probe) : p(probe) {
      int now = ++p.inside_;
      int seen = p.most_;
      // Raises the maximum without a lock. A failed exchange reloads seen: if now is 2 and another
      // thread has just stored 3, the loop ends and keeps the 3.
      while (now > seen && !p.most_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();  // widen the window an unlocked caller would fall into
    }
    ~Scope() { --p.inside_; }
  };
  std::shared_ptr<vault::Store> inner_;
  // Atomic rather than guarded by a mutex, because a lock here would itself serialise the calls
  // whose overlap is to be measured.
  std::atomic<int> inside_{0}, most_{0};
};

// A Backend has to offer store, ready() and names(). GoogleTest builds a new fixture for each
// test, so each starts with a new backend. Tests drive the vault through its global functions and
// use store() and the helpers to inspect or damage the same entries behind its back.
template <class Backend>
class VaultTable : public testing::Test {
 protected:
  void SetUp() override {
    // Comes before install, since the store pointer of a backend that failed to open can be null.
    ASSERT_TRUE(backend_.ready());
    vault::install(backend_.store);
  }
  // The vault is global, so it must not go on using the store of a finished test.
  void TearDown() override { vault::install(std::make_shared<vault::MemoryStore>()); }

  vault::Store& store() { return *backend_.store; }

  // Gives nullopt for a failed read, a missing entry and a header that does not parse alike. Tests
  // therefore assert on the result before using it.
  std::optional<vault::Header> header(const std::string& record) {
    auto raw = store().read(record);
    if (!raw || !*raw) return std::nullopt;
    return vault::parse_header(**raw);
  }

  // Entry names of the chunks of record, whatever their generation.
  std::vector<std::string> chunks(const std::string& record) {
    // The prefix includes the dash, so the header entry itself is not listed. A record name that
    // continues another after a dash would match too: "google" would also collect the entries of
    // "google-desktop".
    std::vector<std::string> out;
    for (auto& n : backend_.names())
      if (n.rfind(record + "-", 0) == 0) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> expected_chunks(const std::string& record, const vault::Header& h) {
    std::vector<std::string> out;
    for (uint64_t k = 0; k < h.count; ++k)
      out.push_back(vault::chunk_name(record, h.generation, k));
    // Sorted as text, just like chunks(), so that the two lists compare equal. With ten or more
    // chunks this is not numeric order: "custom-77-10" comes before "custom-77-2".
    std::sort(out.begin(), out.end());
    return out;
  }

  // Bypasses the vault, so tests can plant any header, chunk or master key.
  core::Status put(const std::string& entry, const std::string& value) {
    return store().write(entry, value);
  }

  Backend backend_;
};

TYPED_TEST_SUITE_P(VaultTable);

// EMPTY means that the record was never saved, as opposed to VAULT for anything unreadable. Asking
// must not create even the master key.
TYPED_TEST_P(VaultTable, NeverSavedIsEmpty) {
  EXPECT_TRUE(fails_with(vault::get("obs"), "EMPTY"));
  EXPECT_TRUE(fails_with(vault::get("youtube"), "EMPTY"));
  EXPECT_TRUE(this->backend_.names().empty()) << "a read created entries";
}

TYPED_TEST_P(VaultTable, RoundTrip) {
  struct Case {
    const char* record;
    std::string value;
  };
  const Case cases[] = {
      {"obs", "hunter2"},
      {"empty", ""},
      {"local", "0123456789abcdef0123456789abcdef"},
      {"youtube", R"(["rtmps://a.rtmps.youtube.com/live2","abcd-efgh-ijkl-mnop"])"},
      {"spanish", "contraseña ñandú ¿qué? ¡sí!"},
      {"wide", "日本語のパスワード 🎥🎙️ Ελληνικά"},
      {"google-desktop", text(899, 7)},
  };
  // Everything is saved before anything is read, so a record that overwrote another's entries
  // would show up. One name contains a dash, which also separates the parts of a chunk name, and
  // its 899 bytes need two chunks.
  for (const auto& c : cases) EXPECT_TRUE(succeeds(vault::save(c.record, c.value))) << c.record;
  for (const auto& c : cases) EXPECT_TRUE(reads(vault::get(c.record), c.value)) << c.record;
}

TYPED_TEST_P(VaultTable, LongValueIsChunked) {
  const std::string value = text(2500, 1);
  ASSERT_TRUE(succeeds(vault::save("custom", value)));
  auto h = this->header("custom");
  ASSERT_TRUE(h);
  // Rounds up to whole chunks of 900 characters: 2500 bytes encode to 3372, and (3372 + 899) / 900
  // = 4.
  const uint64_t pieces = (encoded_chars(value.size()) + 899) / 900;
  EXPECT_EQ(h->count, pieces);
  EXPECT_GE(pieces, 3u);
  EXPECT_EQ(this->chunks("custom"), this->expected_chunks("custom", *h));
  for (uint64_t k = 0; k < pieces; ++k) {
    auto piece = this->store().read(vault::chunk_name("custom", h->generation, k));
    ASSERT_TRUE(piece && *piece);
    // All chunks but the last are full; here the last one holds 3372 - 2700 = 672 characters.
    EXPECT_EQ((*piece)->size(),
              k + 1 < pieces ? 900u : encoded_chars(value.size()) - 900 * (pieces - 1));
  }
  EXPECT_TRUE(reads(vault::get("custom"), value));
}

TYPED_TEST_P(VaultTable, ShortSaveReplacesAllOldChunks) {
  // Encodes to 5372 characters in 6 chunks, while "short" needs one. Five old indexes thus have no
  // successor and would remain if save merely wrote over them.
  ASSERT_TRUE(succeeds(vault::save("custom", text(4000, 2))));
  auto old = this->header("custom");
  ASSERT_TRUE(old);
  ASSERT_GT(old->count, 1u);

  ASSERT_TRUE(succeeds(vault::save("custom", "short")));
  auto now = this->header("custom");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->count, 1u);
  EXPECT_NE(now->generation, old->generation);
  EXPECT_EQ(this->chunks("custom"),
            std::vector<std::string>{vault::chunk_name("custom", now->generation, 0)});
  EXPECT_TRUE(reads(vault::get("custom"), "short"));
}

TYPED_TEST_P(VaultTable, SecondSaveHasNewGeneration) {
  ASSERT_TRUE(succeeds(vault::save("twitch", "first value")));
  auto first = this->header("twitch");
  ASSERT_TRUE(succeeds(vault::save("twitch", "second value")));
  auto second = this->header("twitch");
  ASSERT_TRUE(first && second);
  // A new generation keeps the new chunks from overwriting the old ones, which must stay readable
  // until the header changes.
  EXPECT_NE(first->generation, second->generation);
  EXPECT_EQ(this->chunks("twitch"), this->expected_chunks("twitch", *second));
  EXPECT_TRUE(reads(vault::get("twitch"), "second value"));
  // Other records are left alone.
  ASSERT_TRUE(succeeds(vault::save("kick", "other")));
  ASSERT_TRUE(succeeds(vault::save("twitch", "third value")));
  EXPECT_TRUE(reads(vault::get("kick"), "other"));
}

TYPED_TEST_P(VaultTable, DamagedHeaders) {
  struct Case {
    const char* what;
    std::function<std::string(const vault::Header&)> header;
  };
  const Case cases[] = {
      {"no colon", [](const vault::Header& h) { return h.generation; }},
      {"no count", [](const vault::Header& h) { return h.generation + ":"; }},
      {"count not a number", [](const vault::Header& h) { return h.generation + ":x"; }},
      {"negative count", [](const vault::Header& h) { return h.generation + ":-1"; }},
      {"signed count", [](const vault::Header& h) { return h.generation + ":+1"; }},
      {"spaced count", [](const vault::Header& h) { return h.generation + ": 1"; }},
      {"count zero", [](const vault::Header& h) { return h.generation + ":0"; }},
      {"other generation", [](const vault::Header& h) { return h.generation + "0:1"; }},
      {"empty generation", [](const vault::Header&) { return std::string(":1"); }},
      {"empty header", [](const vault::Header&) { return std::string(); }},
  };
  // Each round saves again, which also proves that a save gets past the damaged header of the
  // round before. The chunk stays intact, so the failure comes from the header alone. "other
  // generation" parses well but names a chunk that does not exist, and an empty header counts as
  // damage, not as a record never saved.
  for (const auto& c : cases) {
    ASSERT_TRUE(succeeds(vault::save("vimeo", "value")));
    auto h = this->header("vimeo");
    ASSERT_TRUE(h);
    ASSERT_TRUE(succeeds(this->put("vimeo", c.header(*h))));
    EXPECT_TRUE(fails_with(vault::get("vimeo"), "VAULT")) << c.what;
  }
}

TYPED_TEST_P(VaultTable, CountAboveHundredReadsHundred) {
  // The largest value whose record fills exactly 100 chunks.
  const size_t largest = 90000 / 4 * 3 - vault::NONCE_BYTES - vault::TAG_BYTES;
  const std::string value = text(largest, 3);
  ASSERT_TRUE(succeeds(vault::save("youtube", value)));
  auto h = this->header("youtube");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->count, 100u);
  // The third count is the largest 64-bit number and the fourth does not fit in 64 bits. Both must
  // be cut to 100 rather than wrap around or be rejected.
  for (const char* count : {"101", "5000", "18446744073709551615", "99999999999999999999999999"}) {
    ASSERT_TRUE(succeeds(this->put("youtube", h->generation + ":" + count)));
    EXPECT_TRUE(reads(vault::get("youtube"), value)) << count;
  }
  // A chunk beyond the hundredth is never looked at.
  ASSERT_TRUE(succeeds(this->put(vault::chunk_name("youtube", h->generation, 100), "!!!!")));
  // The planted chunk is not valid Base64, so get would fail if it were included.
  EXPECT_TRUE(reads(vault::get("youtube"), value));
}

TYPED_TEST_P(VaultTable, LargerThanHundredChunksIsRefused) {
  const size_t largest = 90000 / 4 * 3 - vault::NONCE_BYTES - vault::TAG_BYTES;
  ASSERT_TRUE(succeeds(vault::save("youtube", "previous")));
  auto before = this->backend_.names();
  // One byte more starts another Base64 group: 90004 characters would need a 101st chunk. The
  // refusal has to come before the first write, or the list of names would change.
  EXPECT_TRUE(fails_with(vault::save("youtube", text(largest + 1, 4)), "VAULT"));
  EXPECT_EQ(this->backend_.names(), before) << "a refused save wrote entries";
  EXPECT_TRUE(reads(vault::get("youtube"), "previous"));
}

TYPED_TEST_P(VaultTable, LostMasterKey) {
  ASSERT_TRUE(succeeds(vault::save("obs", "before")));
  auto first = this->store().read("master");
  ASSERT_TRUE(first && *first);
  // 32 key bytes make 11 groups of 3 and so 44 characters, the last of them padding.
  EXPECT_EQ((*first)->size(), 44u);
  ASSERT_TRUE(succeeds(this->store().remove("master")));

  // The entries of obs are complete but sealed with the lost key, so this is VAULT and not EMPTY.
  // The same call puts a new key in place, which the next save uses.
  EXPECT_TRUE(fails_with(vault::get("obs"), "VAULT"));
  auto second = this->store().read("master");
  ASSERT_TRUE(second && *second) << "get did not create a new master key";
  EXPECT_TRUE(**second != **first) << "the new master key equals the lost one";
  // Text that does not decode becomes an empty string, so it fails this check instead of throwing.
  EXPECT_EQ(vault::base64_decode(**second).value_or("").size(), 32u);

  ASSERT_TRUE(succeeds(vault::save("obs", "after")));
  EXPECT_TRUE(reads(vault::get("obs"), "after"));
}

TYPED_TEST_P(VaultTable, DamagedMasterKey) {
  // Covers bad characters, a key one byte too short or too long, an empty entry and missing
  // padding, where 43 of the 44 characters remain.
  const std::string cases[] = {
      "not base64 at all!!!!",
      vault::base64_encode(std::string(31, 'k')),
      vault::base64_encode(std::string(33, 'k')),
      "",
      vault::base64_encode(std::string(32, 'k')).substr(0, 43),  // padding cut off
  };
  for (const auto& master : cases) {
    ASSERT_TRUE(succeeds(vault::save("obs", "value")));
    ASSERT_TRUE(succeeds(this->put("master", master)));
    EXPECT_TRUE(fails_with(vault::get("obs"), "VAULT"))
        << "master of " << master.size() << " chars";
    EXPECT_TRUE(fails_with(vault::save("obs", "new"), "VAULT"))
        << "master of " << master.size() << " chars";
    // Unlike a missing key, a damaged one must stay as it is: replacing it would end any chance of
    // reading the records sealed with it.
    auto kept = this->store().read("master");
    ASSERT_TRUE(kept && *kept);
    EXPECT_TRUE(**kept == master) << "a damaged master key was replaced";
    // Without a master entry the save of the next round can create a good one.
    ASSERT_TRUE(succeeds(this->store().remove("master")));
  }
}

TYPED_TEST_P(VaultTable, DamagedChunks) {
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;  // first chunk in, damaged chunk out
  };
  // The flipped character still decodes, so it has to be caught when the record is opened; most
  // others already break the strict Base64 form. The 36 letters decode to 27 bytes, one less than
  // nonce and tag need together.
  const Case cases[] = {
      {"flipped character",
       [](std::string c) { return c.replace(20, 1, 1, c.at(20) == 'A' ? 'B' : 'A'); }},
      {"character outside the alphabet", [](std::string c) { return c.replace(5, 1, 1, '*'); }},
      {"URL-safe alphabet", [](std::string c) { return c.replace(5, 1, 1, '-'); }},
      {"trailing newline", [](std::string c) { return c + "\n"; }},
      {"cut short",
       [](std::string c) {
         c.pop_back();
         return c;
       }},
      {"padding removed", [](std::string c) { return c.substr(0, c.find("=")); }},
      {"too short for nonce and tag",
       [](std::string) { return std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"); }},
      {"empty", [](std::string) { return std::string(); }},
  };
  for (const auto& c : cases) {
    // 40 bytes encode to 92 characters with one "=" of padding.
    ASSERT_TRUE(succeeds(vault::save("tiktok", text(40, 5))));
    auto h = this->header("tiktok");
    // With a single chunk, chunk 0 holds the whole record including its padding.
    ASSERT_TRUE(h && h->count == 1);
    const std::string name = vault::chunk_name("tiktok", h->generation, 0);
    auto chunk = this->store().read(name);
    ASSERT_TRUE(chunk && *chunk);
    // Guards the padding case, which would change nothing if the text had no "=".
    ASSERT_NE((*chunk)->find('='), std::string::npos);
    ASSERT_TRUE(succeeds(this->put(name, c.damage(**chunk))));
    EXPECT_TRUE(fails_with(vault::get("tiktok"), "VAULT")) << c.what;
  }
}

TYPED_TEST_P(VaultTable, MissingChunk) {
  ASSERT_TRUE(succeeds(vault::save("facebook", text(3000, 6))));
  auto h = this->header("facebook");
  ASSERT_TRUE(h && h->count >= 3);
  // 3000 bytes make 5 chunks, and chunk 1 lies in the middle. The gap must be an error, since
  // joining the others would give a different record.
  ASSERT_TRUE(succeeds(this->store().remove(vault::chunk_name("facebook", h->generation, 1))));
  EXPECT_TRUE(fails_with(vault::get("facebook"), "VAULT"));
}

TYPED_TEST_P(VaultTable, PlaintextMustBeUtf8) {
  ASSERT_TRUE(succeeds(vault::save("instagram", "creates the master key")));
  // Sealing with the vault's own key gives records that decrypt properly, so only the check of the
  // plaintext can refuse them. The save above is needed first to create that key.
  auto key = vault::cipher(this->store());
  ASSERT_TRUE(key);
  const std::string nonce(vault::NONCE_BYTES, '\x42');
  struct Case {
    std::string plain;
    bool readable;
  };
  // The invalid cases are bytes that never occur in UTF-8, a two-byte sequence cut off, the
  // surrogate U+D800, an overlong "/" and U+110000, which is just past the last code point.
  const Case cases[] = {
      {"plain ascii", true},   {"ñ and 🎥", true},   {"\xff\xfe", false},         {"\xc3", false},
      {"\xed\xa0\x80", false}, {"\xc0\xaf", false}, {"\xf4\x90\x80\x80", false},
  };
  for (const auto& c : cases) {
    auto sealed = key->seal(nonce, c.plain);
    ASSERT_TRUE(sealed);
    // Chunk name and header have to agree: "77:1" means generation 77 with one chunk, index 0.
    ASSERT_TRUE(succeeds(this->put("instagram-77-0", vault::base64_encode(*sealed))));
    ASSERT_TRUE(succeeds(this->put("instagram", "77:1")));
    if (c.readable)
      EXPECT_TRUE(reads(vault::get("instagram"), c.plain)) << c.plain.size() << " bytes";
    else
      EXPECT_TRUE(fails_with(vault::get("instagram"), "VAULT")) << c.plain.size() << " bytes";
  }
}

TYPED_TEST_P(VaultTable, InvalidUtf8IsNotSaved) {
  ASSERT_TRUE(succeeds(vault::save("obs", "kept")));
  auto before = this->backend_.names();
  EXPECT_TRUE(fails_with(vault::save("obs", "bad \xff byte"), "VAULT"));
  // Equal names also mean an equal generation, so the save was refused before it wrote a new
  // chunk.
  EXPECT_EQ(this->backend_.names(), before);
  EXPECT_TRUE(reads(vault::get("obs"), "kept"));
}

TYPED_TEST_P(VaultTable, UnparsableOldHeaderKeepsOldChunks) {
  // The old chunks cannot be named safely, so they stay.
  ASSERT_TRUE(succeeds(this->put("custom-777-0", "AAAA")));
  ASSERT_TRUE(succeeds(this->put("custom", "777:x")));
  // The save must succeed although the old header is useless; it just has nothing to clean up by.
  ASSERT_TRUE(succeeds(vault::save("custom", "fresh")));
  auto kept = this->store().read("custom-777-0");
  EXPECT_TRUE(kept && *kept);
  EXPECT_TRUE(reads(vault::get("custom"), "fresh"));
}

TYPED_TEST_P(VaultTable, MasterIsNoRecordName) {
  ASSERT_TRUE(succeeds(vault::save("obs", "value")));
  // The master key lies in the same store under this name, so a header written for such a record
  // would destroy it. The value looks like a valid header on purpose.
  EXPECT_TRUE(fails_with(vault::save("master", "1:1"), "VAULT"));
  EXPECT_TRUE(fails_with(vault::get("master"), "VAULT"));
  EXPECT_TRUE(reads(vault::get("obs"), "value"));
}

TYPED_TEST_P(VaultTable, ConcurrentGetAndSave) {
  auto probe = std::make_shared<OverlapProbe>(this->backend_.store);
  // Takes the place of the store installed by SetUp. The helpers still read the backend directly
  // and do not count as calls.
  vault::install(probe);
  // The values take 3 and 4 chunks, so a reader that mixed two versions would get a wrong count or
  // a broken record.
  const std::string a = text(1500, 8), b = text(2100, 9);  // several chunks each
  // Gives the readers something to find from the start; otherwise an early get would be counted as
  // failed.
  ASSERT_TRUE(succeeds(vault::save("obs", a)));

  std::atomic<int> torn{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      // t shifts the pattern, so the two writers begin with different values and each alternates
      // between them.
      for (int i = 0; i < 8; ++i)
        if (!vault::save("obs", (i + t) % 2 ? a : b)) ++failed;
    });
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        auto got = vault::get("obs");
        if (!got)
          ++failed;
        else if (*got != a && *got != b)
          ++torn;
      }
    });
  // All threads must be finished before the counters are checked, and before the locals they hold
  // by reference go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(probe->most(), 1) << "store calls overlapped";
  auto h = this->header("obs");
  ASSERT_TRUE(h);
  EXPECT_EQ(this->chunks("obs"), this->expected_chunks("obs", *h))
      << "chunks of replaced versions remain";
}

// Each TYPED_TEST_P has to be listed here as well, and the names must match; GoogleTest reports a
// test that is defined but not registered.
REGISTER_TYPED_TEST_SUITE_P(VaultTable, NeverSavedIsEmpty, RoundTrip, LongValueIsChunked,
                            ShortSaveReplacesAllOldChunks, SecondSaveHasNewGeneration,
                            DamagedHeaders, CountAboveHundredReadsHundred,
                            LargerThanHundredChunksIsRefused, LostMasterKey, DamagedMasterKey,
                            DamagedChunks, MissingChunk, PlaintextMustBeUtf8, InvalidUtf8IsNotSaved,
                            UnparsableOldHeaderKeepsOldChunks, MasterIsNoRecordName,
                            ConcurrentGetAndSave);

}  // namespace vault_test
