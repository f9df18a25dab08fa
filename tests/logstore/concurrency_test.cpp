// Many threads on one store at once. The assertions are modest; the value of
// these tests is in a ThreadSanitizer build, which reports any data race and
// any two locks taken in opposite orders (the store → entry → job rule).
#include <atomic>
#include <set>
#include <thread>

#include "test_util.h"

namespace tavlo::testing {
namespace {

// Each test gets a temporary folder from TempDir and one LogStore that every thread of the test
// shares.
class Concurrency : public TempDir {
 protected:
  // Messages a call may legitimately fail with while others race it.
  static bool expected(const Error& e) {
    // The set is a function-local static, built once, and is matched on the exact message text, so
    // a reworded error counts as unexpected and fails the test.
    static const std::set<std::string> ok = {
        "log handle is closed",
        "log save is in progress",
        "log save is already in progress",
        "log changed outside the editor",
        "log changed outside the editor; reopen it before saving",
        "invalid log edit range",
        "save is no longer active",
    };
    return ok.count(e.message()) > 0;
  }
  LogStore store_;
};

TEST_F(Concurrency, ReadersEditorsSaversAndAWriterTogether) {
  std::string content;
  // Each line is about 33 bytes, so 2000 of them make roughly 66 KB, and the reader's offsets
  // below 60000 land inside the file.
  for (int i = 0; i < 2000; ++i) content += "2026-01-01 12:00:00 INFO line " + std::to_string(i) + "\n";
  const std::string edited = makeLog("edited.log", content);
  const std::string followed = makeLog("followed.log", content);
  // h is edited and saved while f is only read and stat'ed as another writer grows its file, so
  // the two kinds of change never share a handle.
  const uint64_t h = store_.Open(edited)->Handle;
  const uint64_t f = store_.Open(followed)->Handle;
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  // An empty Error passes. The counter is kept besides ADD_FAILURE so that the total can be
  // checked once all threads have joined.
  auto check = [&](const Error& e) {
    if (e && !expected(e)) {
      ++unexpected;
      ADD_FAILURE() << e.message();
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // reader of both handles
    for (int i = 0; !stop && i < 3000; ++i) {
      const uint64_t which = i % 2 ? h : f;
      // The primes 7919 and 104729 scatter the offsets over 0..59999, so reads start mid-line as
      // well as on line starts.
      check(store_.Read(which, (i * 7919) % 60000, true).error());
      check(store_.ReadBefore(which, (i * 104729) % 60000).error());
      if (i % 50 == 0) check(store_.ReadWindow(which, 0).error());
    }
  });
  threads.emplace_back([&] {  // editor
    // Of every five turns, three replace one byte within the first 501 bytes, one undoes and one
    // redoes. Undo and Redo with nothing to do are not errors.
    for (int i = 0; !stop && i < 1500; ++i) {
      if (i % 5 == 3)
        check(store_.Undo(h).error());
      else if (i % 5 == 4)
        check(store_.Redo(h).error());
      else
        check(store_.Replace(h, i % 500, i % 500 + 1, "e").error());
    }
  });
  threads.emplace_back([&] {  // saver to a second name, polling and cancelling
    // The saver cycles through three target names. Every fourth save is cancelled before the first
    // poll, and each save is polled at most 2000 times, 200 µs apart.
    for (int i = 0; !stop && i < 40; ++i) {
      auto id = store_.StartSave(h, path("copy" + std::to_string(i % 3) + ".log"));
      check(id.error());
      if (!id.ok()) continue;
      if (i % 4 == 0) check(store_.CancelSave(h, *id));
      for (int k = 0; k < 2000; ++k) {
        auto r = store_.PollSave(h, *id);
        check(r.error());
        if (!r.ok() || r->Done) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  threads.emplace_back([&] {  // another program appending to the followed log
    for (int i = 0; !stop && i < 300; ++i) {
      appendFile(followed, "appended " + std::to_string(i) + "\n");
      check(store_.Stat(f).error());
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  // The followed handle saw every append.
  EXPECT_EQ(store_.Stat(f)->Size, int64_t(fs::file_size(followed)));
  EXPECT_TRUE(store_.CloseAll().ok());
  // Once CloseAll returns, no save or edit temporary file may be left in the folder.
  EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
  EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
}

TEST_F(Concurrency, CloseRacesEveryOtherCall) {
  for (int round = 0; round < 20; ++round) {
    const std::string p = makeLog("race.log", std::string(100000, 'r') + "\n");
    const uint64_t h = store_.Open(p)->Handle;
    // The edit made before the threads start gives the handle an edit file, which Close then has
    // to remove while other calls are in flight.
    ASSERT_TRUE(store_.Replace(h, 0, 0, "start\n").ok());
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          Error e;
          // Adding t to i makes the three threads make different calls at the same moment.
          switch ((i + t) % 5) {
            case 0:
              e = store_.Read(h, i * 10, true).error();
              break;
            case 1:
              e = store_.Replace(h, 0, 0, "z").error();
              break;
            case 2:
              e = store_.Undo(h).error();
              break;
            case 3:
              e = store_.StartSave(h, "").error();
              break;
            default:
              e = store_.ReadWindow(h, 0).error();
              break;
          }
          if (e && !expected(e)) ++unexpected;
        }
      });
    }
    // The delay grows by 200 µs a round, from none in round 0 to 3.8 ms in round 19, so Close
    // lands at different points of the other threads' work.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
    EXPECT_TRUE(store_.Close(h).ok());
    for (auto& t : threads) t.join();
    EXPECT_EQ(unexpected.load(), 0) << "round " << round;
    EXPECT_EQ(store_.Stat(h).error().message(), "log handle is closed");
    EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
    EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
  }
}

}  // namespace
}  // namespace tavlo::testing
