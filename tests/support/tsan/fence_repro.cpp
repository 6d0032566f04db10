// Why ThreadSanitizer reports races in the ingest tests, and why they are
// suppressed (tests/support/tsan/suppressions.txt). Asio drops a shared
// executor (a strand inside any_io_executor) with
//   if (count.fetch_sub(1, release) == 1) { atomic_thread_fence(acquire); delete impl; }
// which is correct, but TSan does not model stand-alone fences: the delete on
// the last owner's thread looks unordered with the other owner's decrement.
//
//   fence_repro asio     two copies of a strand executor dropped on two threads: reported
//   fence_repro fence    the same count written out by hand: reported
//   fence_repro acq_rel  the same with fetch_sub(acq_rel) and no fence: not reported
//
// g++ itself says so when building with -fsanitize=thread: "'atomic_thread_fence'
// is not supported with '-fsanitize=thread'" (-Wtsan).
//
// Built with RELAYDECK_TSAN=ON; run without the suppressions to see the reports.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace {

struct Counted {
  std::atomic<long> count{2};
  long payload = 42;
};

template <bool Fence>
void drop(Counted* c) {
  if (Fence) {
    if (c->count.fetch_sub(1, std::memory_order_release) == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      delete c;
    }
  } else if (c->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete c;
  }
}

// The second owner lets go later, with no synchronisation TSan could see
// (a sleep is none): it is the one that deletes.
template <class First, class Second>
void two_owners(First first, Second second) {
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    second();
  });
  first();
  t.join();
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "asio";
  if (std::strcmp(mode, "asio") == 0) {
    boost::asio::io_context io;
    // A strand over an any_io_executor is too large for any_io_executor's
    // inline storage, so copies share one counted heap object.
    const boost::asio::any_io_executor plain = io.get_executor();
    auto a = std::make_unique<boost::asio::any_io_executor>(boost::asio::make_strand(plain));
    auto b = std::make_unique<boost::asio::any_io_executor>(*a);
    two_owners([&] { a.reset(); }, [&] { b.reset(); });
  } else if (std::strcmp(mode, "fence") == 0) {
    auto* c = new Counted;
    two_owners([&] { drop<true>(c); }, [&] { drop<true>(c); });
  } else {
    auto* c = new Counted;
    two_owners([&] { drop<false>(c); }, [&] { drop<false>(c); });
  }
  return 0;
}
