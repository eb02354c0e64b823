// The decoded-file cache and its fetch threads: local files, HTTP from a server in this process
// on 127.0.0.1, protected "CRYPTED:" references, Clear during fetches, thread counts, lifetime.

#include "catalogue/FetchQueues.h"
#include "catalogue/Protection.h"
#include "dicom/Dicoms.h"
#include "support/TestSupport.h"
#include "util/Errors.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvicon {
namespace {

using namespace std::chrono_literals;

// Polls the condition every 5 ms for up to 30 s (sanitizer builds are slow).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Waits until no entry is queued or being fetched and every fetch thread has ended.
bool WaitIdle(const TFetchQueue& cache) {
    return WaitUntil([&] {
        return cache.FindFirst({TEntryState::Queued, TEntryState::Fetching}) == -1 &&
               cache.ThreadCount() == 0;
    });
}

using test::TScopedEnv;

// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port the kernel picks (no race over a
// free port). One thread per connection; while holding, requests wait until released, so a
// test can keep fetches running as long as it needs. Paths it does not serve get a 404;
// "/counter" answers "response N" with the request's sequence number.
class TTestHttpServer {
public:
    // Binding port 0 lets the kernel pick a free ephemeral port, and getsockname reads back which
    // one it chose, so port_ is known before the constructor returns and before any test builds a
    // URL.
    TTestHttpServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        // Binding to the loopback address keeps the server reachable from this host only; the
        // backlog of 64 leaves room for bursts of connections while requests are held.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 64) != 0)
            throw std::runtime_error("test server: cannot listen");
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }

    // The order matters: stopping_ is set and broadcast so held handlers wake (their wait
    // predicate includes stopping_) and the acceptor leaves its loop within one 20 ms poll; the
    // acceptor is joined before handlers_ is swapped out, so no handler can be appended after the
    // swap.
    ~TTestHttpServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        acceptor_.join();
        // The listener is closed only after the acceptor has been joined, so no poll or accept4
        // runs on a closed descriptor.
        close(listener_);
        std::vector<std::thread> handlers;
        {
            std::lock_guard lock(mutex_);
            // The handlers are joined outside the lock because each handler locks mutex_ at its
            // end; joining while holding it would block both sides.
            handlers.swap(handlers_);
        }
        for (auto& handler : handlers) handler.join();
    }

    std::string Url(const std::string& name, const std::string& scheme = "http://") const {
        return scheme + "127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    void Serve(const std::string& name, std::string body) {
        std::lock_guard lock(mutex_);
        // The body is stored under "/" + name to match the path that Handle parses from the
        // request line; serving the same name again replaces the body.
        bodies_["/" + name] = std::move(body);
    }
    // From now on requests wait until released.
    void Hold() {
        std::lock_guard lock(mutex_);
        // Handle reads holding_ under the same mutex, so this affects every request whose handler
        // reaches the wait afterwards.
        holding_ = true;
    }
    // Lets the requests with sequence numbers up to n go (numbers count from 1).
    void Release(int n) {
        {
            std::lock_guard lock(mutex_);
            // This is a mark, not a count: a request waits while holding_ is set and its sequence
            // exceeds the mark, so Release(1) lets request 1 answer while request 2 keeps waiting.
            releasedUpTo_ = n;
        }
        changed_.notify_all();
    }
    // Lets every request go and stops holding.
    void ReleaseAll() {
        {
            std::lock_guard lock(mutex_);
            // Clearing holding_ makes every waiting predicate true; releasedUpTo_ is left as it
            // was, so after a later Hold, sequences up to the old mark still pass without waiting.
            holding_ = false;
        }
        changed_.notify_all();
    }
    // inFlight_ counts a handler from the moment it takes a sequence number until its connection
    // is closed, held requests included; tests poll it to know that fetches have reached the
    // server.
    int InFlight() const {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }
    // This counts every request received, including those answered with 404.
    int Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // answered_ rises only after the response was sent and the client closed its side, so it can
    // lag behind the client having read the body.
    int Answered() const {
        std::lock_guard lock(mutex_);
        return answered_;
    }

private:
    // The loop polls with a 20 ms timeout instead of blocking in accept, so stopping_ is rechecked
    // regularly; a timed-out poll or a failed accept simply goes round again.
    void AcceptLoop() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0) continue;
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::lock_guard lock(mutex_);
            // The handler thread is created under the lock, so the destructor's swap of handlers_
            // always sees it; the descriptor is captured by value.
            handlers_.emplace_back([this, connection] { Handle(connection); });
        }
    }

    // The handler reads until the blank line that ends the headers, or until 64 KiB have arrived;
    // any request body is left unread.
    void Handle(int connection) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // The path is the text between the first and second spaces of the request line, e.g. "GET
        // /counter HTTP/1.1" yields "/counter".
        const std::size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        std::string response;
        {
            std::unique_lock lock(mutex_);
            // Sequence numbers are taken in arrival order under the lock and start at 1, so
            // Release(n) refers to the first n requests received.
            const int sequence = ++requests_;
            ++inFlight_;
            // The response is built while the lock is still held, so bodies_ is read consistently;
            // waking on stopping_ keeps the destructor from hanging on requests that were never
            // released.
            changed_.wait(lock, [&] { return !holding_ || sequence <= releasedUpTo_ || stopping_; });
            std::optional<std::string> body;
            // Each hit gets its own text, e.g. the third request received gets "response 3", so a
            // test can tell which of two equal requests produced an entry's result.
            if (path == "/counter")
                body = "response " + std::to_string(sequence);
            else if (const auto found = bodies_.find(path); found != bodies_.end())
                body = found->second;
            // Content-Length together with Connection: close tells the client where the body ends.
            if (body)
                response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n" + *body;
            else
                response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        // send may write only part of the buffer, so the loop continues until everything is out;
        // MSG_NOSIGNAL turns a client that closed early into an error return instead of a SIGPIPE
        // that would end the test process.
        for (std::size_t sent = 0; sent < response.size();) {
            const ssize_t n = send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // The handler half-closes its write side and then drains until the client closes. This
        // avoids a reset that could discard response bytes the client has not yet read, and it
        // means answered_ is counted only once the client is done.
        shutdown(connection, SHUT_WR);
        while (recv(connection, buffer, sizeof buffer, 0) > 0) {
        }
        close(connection);
        std::lock_guard lock(mutex_);
        --inFlight_;
        ++answered_;
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> handlers_;
    std::map<std::string, std::string> bodies_;
    bool stopping_ = false;
    bool holding_ = false;
    // This is the highest sequence number let through while holding; it starts at 0, so with
    // holding_ set every request waits until Release or ReleaseAll.
    int releasedUpTo_ = 0;
    int requests_ = 0;
    int inFlight_ = 0;
    int answered_ = 0;
};

class FetchQueue : public ::testing::Test {
protected:
    // The proxy variables are unset once for the whole suite, so any HTTP client that honours them
    // connects straight to the local server.
    static void SetUpTestSuite() {
        for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
    }
    // Writes the content into this test's temporary directory and returns the full path, as a
    // local reference would be given.
    std::string File(const std::string& name, std::string_view content) {
        const auto path = temp_.Path() / name;
        test::WriteFile(path, content);
        return path.string();
    }
    test::TTempDir temp_;
};

// Produces a deterministic byte pattern that depends on the seed and includes every byte value,
// zero among them, so comparisons check that embedded NULs and large bodies arrive intact.
std::string Binary(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 253) & 0xFF);
    return bytes;
}

// A small DICOM file that the reader accepts.
std::string DicomBytes(const std::string& patient) {
    // Builds the preamble, the meta group with the Explicit VR Little Endian transfer syntax, and
    // the patient name and ID elements; the tests read "Patient ID" back to prove bytes came out
    // unscrambled.
    test::TDicomWriter w;
    w.Preamble()
        .Meta("1.2.840.10008.1.2.1")
        .Explicit(0x0010, 0x0010, "PN", "Doe^John")
        .Explicit(0x0010, 0x0020, "LO", patient);
    return w.Bytes();
}

TEST_F(FetchQueue, StartsEmpty) {
    TFetchQueue cache;
    EXPECT_EQ(cache.Count(), 0);
    // A new queue allows at most eight fetch threads and starts none until work is added.
    EXPECT_EQ(cache.MaxThreads(), 8);
    EXPECT_EQ(cache.ThreadCount(), 0);
    EXPECT_EQ(cache.ActiveCount(), 0);
    EXPECT_EQ(cache.MaxActive(), 0);
    EXPECT_FALSE(cache.HasKey());
    EXPECT_EQ(cache.KeyDigest(), std::string(16, '\0'));
    EXPECT_EQ(cache.FindFirst({TEntryState::Failed, TEntryState::Fetched}), -1);
    EXPECT_FALSE(cache.TakeFirst({TEntryState::Failed, TEntryState::Fetched}));
    // With no entries and no threads, the queue already counts as settled.
    EXPECT_TRUE(cache.Settled());
}

// Only an entry that has been consumed counts toward being settled; queued, fetching and fetched
// entries, as well as a living thread, each keep the queue unsettled.
TEST_F(FetchQueue, SettledOnlyWhenEveryEntryIsConsumedAndNoThreadLives) {
    TTestHttpServer server;
    server.Serve("a", "a");
    server.Hold();
    TFetchQueue cache;
    cache.Add(server.Url("a"));
    cache.Add(server.Url("a"));
    EXPECT_FALSE(cache.Settled());
    // Adding the same URL twice gives two entries and two separate requests, not one shared fetch.
    ASSERT_TRUE(WaitUntil([&] { return server.InFlight() == 2; }));
    EXPECT_FALSE(cache.Settled());
    server.ReleaseAll();
    ASSERT_TRUE(WaitIdle(cache));
    EXPECT_FALSE(cache.Settled()); // two fetched entries wait for the tree
    ASSERT_TRUE(cache.TakeFirst({TEntryState::Failed, TEntryState::Fetched}));
    EXPECT_FALSE(cache.Settled());
    // TakeFirst already consumed index 0, so consuming index 1 leaves nothing open.
    cache.MarkConsumed(1);
    EXPECT_TRUE(cache.Settled());
    cache.Clear();
    EXPECT_TRUE(cache.Settled());
}

TEST_F(FetchQueue, ReadsLocalFiles) {
    // The contents cover an empty file, seven bytes with embedded zeros, and 3 MiB (3 << 20 =
    // 3145728 bytes) of binary data.
    const std::vector<std::string> contents = {"", std::string("DICM\0\0\x01", 7), Binary(3 << 20, 1)};
    TFetchQueue cache;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < contents.size(); ++i)
        paths.push_back(File(std::string("f").append(std::to_string(i)), contents[i]));
    // Add returns the new entry's index, counting from 0 in order of adding.
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(cache.Add(paths[i]), static_cast<int>(i));
    EXPECT_EQ(cache.Count(), 3);
    ASSERT_TRUE(WaitIdle(cache));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cache.State(i), TEntryState::Fetched);
        // EXPECT_TRUE over == is used instead of EXPECT_EQ so that a mismatch does not print
        // megabytes of data.
        EXPECT_TRUE(cache.Text(i) == contents[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(cache.ActiveCount(), 0);
    // MaxActive is the highest ActiveCount seen; only at least 1 is asserted, because the files
    // may be read by fewer threads than entries.
    EXPECT_GE(cache.MaxActive(), 1);

    // The tree's way: the first fetched or failed entry, its text, then consumed.
    EXPECT_EQ(cache.FindFirst({TEntryState::Failed, TEntryState::Fetched}), 0);
    cache.MarkConsumed(0);
    EXPECT_EQ(cache.State(0), TEntryState::Consumed);
    // Once an entry is consumed, its Text reads empty.
    EXPECT_EQ(cache.Text(0), "");
    // TakeFirst finds the first matching entry and consumes it in one step; the returned entry
    // carries the data in Bytes, while its Text is empty for a fetched entry.
    const auto taken = cache.TakeFirst({TEntryState::Failed, TEntryState::Fetched});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->Index, 1);
    EXPECT_EQ(taken->State, TEntryState::Fetched);
    EXPECT_EQ(taken->Bytes.view(), contents[1]);
    EXPECT_EQ(taken->Text, "");
    EXPECT_EQ(cache.State(1), TEntryState::Consumed);
    EXPECT_EQ(cache.Text(1), "");
    EXPECT_EQ(cache.FindFirst({TEntryState::Failed, TEntryState::Fetched}), 2);
    // A Consumed search also works; index 0 was consumed by MarkConsumed above.
    EXPECT_EQ(cache.FindFirst({TEntryState::Consumed}), 0);
    EXPECT_EQ(cache.Count(), 3);

    // Clear resets the high-water mark as well as the list.
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_EQ(cache.MaxActive(), 0);
}

TEST_F(FetchQueue, EntriesSetBackBehindTheTakenOnesAreFoundAgain) {
    TFetchQueue cache;
    for (const char* name : {"a", "b", "c"}) cache.Add(File(name, name));
    ASSERT_TRUE(WaitIdle(cache));
    // Three takes consume all three entries, leaving the queue settled.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache.TakeFirst({TEntryState::Fetched}));
    ASSERT_TRUE(cache.Settled());

    // Queued again: a thread takes it up though every later entry was taken (its reference
    // went with its bytes, so the fetch fails).
    cache.SetState(0, TEntryState::Queued);
    ASSERT_TRUE(WaitIdle(cache));
    const auto again = cache.TakeFirst({TEntryState::Failed, TEntryState::Fetched});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Index, 0);

    // Setting a consumed entry to Failed offers it to the tree again, so the queue stops being
    // settled until it is taken.
    cache.SetState(1, TEntryState::Failed);
    EXPECT_FALSE(cache.Settled());
    EXPECT_EQ(cache.FindFirst({TEntryState::Failed, TEntryState::Fetched}), 1);
    ASSERT_TRUE(cache.TakeFirst({TEntryState::Failed}));
    EXPECT_TRUE(cache.Settled());
    EXPECT_EQ(cache.FindFirst({TEntryState::Failed, TEntryState::Fetched}), -1);
}

// A failed open puts "Cannot open file \"<path>\". " followed by the system error text into the
// entry's Text; opening a directory fails the same way.
TEST_F(FetchQueue, MissingFilesFailWithTheOpenError) {
    TFetchQueue cache;
    const std::string missing = (temp_.Path() / "missing.dcm").string();
    const std::string good = File("good.dcm", "bytes");
    cache.Add(missing);
    cache.Add(temp_.Path().string());
    cache.Add(good);
    ASSERT_TRUE(WaitIdle(cache));
    EXPECT_EQ(cache.State(0), TEntryState::Failed);
    EXPECT_EQ(cache.Text(0), "Cannot open file \"" + missing + "\". No such file or directory");
    EXPECT_EQ(cache.State(1), TEntryState::Failed);
    EXPECT_EQ(cache.Text(1), "Cannot open file \"" + temp_.Path().string() + "\". Is a directory");
    // The thread goes on with the next entry.
    EXPECT_EQ(cache.State(2), TEntryState::Fetched);
    EXPECT_EQ(cache.Text(2), "bytes");
    const auto taken = cache.TakeFirst({TEntryState::Failed, TEntryState::Fetched});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->State, TEntryState::Failed);
    EXPECT_EQ(taken->Text, "Cannot open file \"" + missing + "\". No such file or directory");
}

// Indexes are checked against 0 to Count() - 1; with one entry, 1, -1 and 5 all throw WRangeError.
TEST_F(FetchQueue, IndexesOutsideTheListAreRangeErrors) {
    TFetchQueue cache;
    cache.Add((temp_.Path() / "x").string());
    EXPECT_THROW(cache.Text(1), WRangeError);
    EXPECT_THROW(cache.State(-1), WRangeError);
    EXPECT_THROW(cache.SetState(5, TEntryState::Queued), WRangeError);
    EXPECT_THROW(cache.MarkConsumed(1), WRangeError);
    // The test waits for the fetch of the nonexistent file to finish before the cache is
    // destroyed.
    ASSERT_TRUE(WaitIdle(cache));
}

// Body sizes grow by 4099 bytes per file, from 1000 bytes for file 0 up to 46089 bytes for file
// 11, and the scheme cycles through three spellings to show it is matched without regard to case.
TEST_F(FetchQueue, FetchesUpToEightAddressesAtOnce) {
    TTestHttpServer server;
    std::vector<std::string> bodies;
    for (int i = 0; i < 12; ++i) {
        bodies.push_back(Binary(1000 + 4099 * static_cast<std::size_t>(i), static_cast<unsigned>(i)));
        server.Serve("file" + std::to_string(i) + ".dcm", bodies.back());
    }
    server.Hold();
    TFetchQueue cache;
    const char* schemes[] = {"http://", "HTTP://", "Http://"};
    for (int i = 0; i < 12; ++i) cache.Add(server.Url("file" + std::to_string(i) + ".dcm", schemes[i % 3]));
    // With every request held, the queue reaches eight fetches at once and no more.
    ASSERT_TRUE(WaitUntil([&] { return server.InFlight() == 8; }));
    EXPECT_EQ(cache.ThreadCount(), 8);
    EXPECT_EQ(cache.ActiveCount(), 8);
    EXPECT_EQ(cache.MaxActive(), 8);
    // This grace period gives a ninth request time to show up if the thread limit were not kept.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.InFlight(), 8); // never a ninth
    // Entries 0 to 7 are fetching and 8 is the first still queued, so entries are taken up in
    // order of adding.
    EXPECT_EQ(cache.FindFirst({TEntryState::Queued}), 8);
    EXPECT_EQ(cache.FindFirst({TEntryState::Failed, TEntryState::Fetched}), -1);
    server.ReleaseAll();
    ASSERT_TRUE(WaitIdle(cache));
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(cache.State(i), TEntryState::Fetched) << cache.Text(i);
        EXPECT_TRUE(cache.Text(i) == bodies[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(cache.ActiveCount(), 0);
    EXPECT_EQ(cache.MaxActive(), 8);
    // Each of the twelve URLs was requested exactly once.
    EXPECT_EQ(server.Requests(), 12);
}

TEST_F(FetchQueue, TwentyReferencesStartEightThreadsThatAllEnd) {
    TTestHttpServer server;
    for (int i = 0; i < 20; ++i) server.Serve(std::to_string(i), "body " + std::to_string(i));
    server.Hold();
    TFetchQueue cache;
    for (int i = 0; i < 20; ++i) {
        cache.Add(server.Url(std::to_string(i)));
        // Each Add starts a thread right away until eight are running: after the first Add one
        // thread lives, after the eighth and every later one, eight.
        EXPECT_EQ(cache.ThreadCount(), std::min(i + 1, 8));
    }
    EXPECT_EQ(cache.ThreadCount(), 8);
    ASSERT_TRUE(WaitUntil([&] { return server.InFlight() == 8; }));
    server.ReleaseAll();
    // Once no entry is queued, the threads end by themselves.
    ASSERT_TRUE(WaitUntil([&] { return cache.ThreadCount() == 0; }));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(cache.State(i), TEntryState::Fetched);
        EXPECT_EQ(cache.Text(i), "body " + std::to_string(i));
    }
    EXPECT_EQ(server.Requests(), 20);

    // New work after the threads ended starts a thread again (held, so that it cannot end
    // before it is counted).
    server.Hold();
    // The twenty-first entry gets index 20, which is read back below.
    cache.Add(server.Url("3"));
    EXPECT_EQ(cache.ThreadCount(), 1);
    server.ReleaseAll();
    ASSERT_TRUE(WaitIdle(cache));
    EXPECT_EQ(cache.Text(20), "body 3");
}

TEST_F(FetchQueue, HttpFailuresGiveTheClientsMessage) {
    TTestHttpServer server;
    // A port that is bound but not listening refuses connections and stays ours meanwhile.
    const int reserved = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(reserved, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(reserved, reinterpret_cast<sockaddr*>(&address), &length);
    // The port comes from getsockname on the bound but unlistened socket, so no other test can
    // take it while the fetch runs.
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.dcm";

    TFetchQueue cache;
    cache.Add(server.Url("missing.dcm"));
    cache.Add(refused);
    ASSERT_TRUE(WaitIdle(cache));
    // The reserved socket is closed only after the fetch has finished, so the port cannot be
    // reused by something that would answer.
    close(reserved);
    EXPECT_EQ(cache.State(0), TEntryState::Failed);
    // On an HTTP error status, the entry's Text is the client's message carrying the status code.
    EXPECT_EQ(cache.Text(0), "The requested URL returned error: 404");
    EXPECT_EQ(cache.State(1), TEntryState::Failed);
    // The test only looks for a substring, so it does not depend on the exact wording or capital
    // letter of the connect error.
    EXPECT_NE(cache.Text(1).find("onnect"), std::string::npos) << cache.Text(1);
}

TEST_F(FetchQueue, ClearDuringAFetchDropsTheLateResult) {
    TTestHttpServer server;
    server.Serve("slow.dcm", "late bytes");
    server.Hold();
    TFetchQueue cache;
    cache.Add(server.Url("slow.dcm"));
    ASSERT_TRUE(WaitUntil([&] { return server.InFlight() == 1; }));
    EXPECT_EQ(cache.ActiveCount(), 1);
    // Clear drops the running fetch from ActiveCount at once, without waiting for the held
    // request.
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_EQ(cache.ActiveCount(), 0);
    EXPECT_EQ(cache.MaxActive(), 0);

    // The queue is refilled meanwhile: index 0 now holds another reference.
    const std::string local = File("local.dcm", "local bytes");
    // After Clear, the next Add reuses index 0.
    EXPECT_EQ(cache.Add(local), 0);
    // The local file is fetched by another thread while the old request is still held.
    ASSERT_TRUE(WaitUntil([&] { return cache.State(0) == TEntryState::Fetched; }));
    EXPECT_EQ(cache.ActiveCount(), 0);
    server.ReleaseAll();
    // Once the old request is answered, its result must not land in the new entry at index 0.
    ASSERT_TRUE(WaitUntil([&] { return server.Answered() == 1; }));
    ASSERT_TRUE(WaitIdle(cache));
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_EQ(cache.Text(0), "local bytes");
    // The late fetch no longer counted: the count never goes below zero.
    EXPECT_EQ(cache.ActiveCount(), 0);
    // MaxActive counts only since Clear, so only the local fetch appears in it.
    EXPECT_EQ(cache.MaxActive(), 1);
}

TEST_F(FetchQueue, TruncateTakesBackTheLaterEntriesAndDropsTheirLateResults) {
    TTestHttpServer server;
    server.Serve("slow.dcm", "late bytes");
    server.Hold();
    TFetchQueue cache;
    const std::string kept = File("kept.dcm", "kept bytes");
    cache.Add(kept);
    cache.Add(server.Url("slow.dcm"));
    cache.Add(File("queued.dcm", "queued bytes"), 3);
    ASSERT_TRUE(WaitUntil([&] { return server.InFlight() == 1; }));
    // Truncate(1) keeps the first entry and removes both the fetching entry and the still-queued
    // one.
    cache.Truncate(1);
    EXPECT_EQ(cache.Count(), 1);
    // Truncating to more entries than exist leaves the queue unchanged.
    cache.Truncate(5); // nothing beyond the end
    EXPECT_EQ(cache.Count(), 1);
    server.ReleaseAll();
    ASSERT_TRUE(WaitUntil([&] { return server.Answered() == 1; }));
    ASSERT_TRUE(WaitIdle(cache));
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_EQ(cache.Text(0), "kept bytes");
    // The removed fetch still ended as a fetch: nothing is left counted as running.
    EXPECT_EQ(cache.ActiveCount(), 0);
}

// Old and new entries share reference and index, so only the queue's own bookkeeping across Clear
// can tell the late "response 1" from the new entry's "response 2".
TEST_F(FetchQueue, ClearDropsTheLateResultOfTheSameReferenceQueuedAgain) {
    TTestHttpServer server;
    server.Hold();
    TFetchQueue cache;
    cache.Add(server.Url("counter"));
    ASSERT_TRUE(WaitUntil([&] { return server.InFlight() == 1; }));
    cache.Clear();
    cache.Add(server.Url("counter")); // the same reference at the same index
    ASSERT_TRUE(WaitUntil([&] { return server.InFlight() == 2; }));
    // Request 1 is the one the old queue sent before Clear; request 2 belongs to the new entry.
    server.Release(1); // the old queue's request answers first
    ASSERT_TRUE(WaitUntil([&] { return server.Answered() == 1; }));
    // This pause gives the old thread time to store its result, if it were going to, before the
    // state is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(cache.State(0), TEntryState::Fetching);
    EXPECT_EQ(cache.ActiveCount(), 1);
    server.ReleaseAll();
    ASSERT_TRUE(WaitIdle(cache));
    EXPECT_EQ(cache.State(0), TEntryState::Fetched);
    // The entry ends up with the second request's answer, so the first was dropped.
    EXPECT_EQ(cache.Text(0), "response 2");
    EXPECT_EQ(cache.ActiveCount(), 0);
}

TEST_F(FetchQueue, ClearWithNothingQueuedAgainLeavesTheQueueEmpty) {
    TTestHttpServer server;
    server.Serve("a", "a");
    server.Hold();
    TFetchQueue cache;
    for (int i = 0; i < 3; ++i) cache.Add(server.Url("a"));
    ASSERT_TRUE(WaitUntil([&] { return server.InFlight() == 3; }));
    cache.Clear();
    server.ReleaseAll();
    // With nothing queued again, every thread ends after its held request is answered and its
    // result is dropped.
    ASSERT_TRUE(WaitUntil([&] { return cache.ThreadCount() == 0; }));
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_EQ(cache.ActiveCount(), 0);
    EXPECT_EQ(cache.MaxActive(), 0);
}

// Destruction is expected to block until the four held fetches are answered.
TEST_F(FetchQueue, DestructionWaitsForRunningFetches) {
    TTestHttpServer server;
    server.Serve("a", "a");
    server.Hold();
    auto cache = std::make_unique<TFetchQueue>();
    for (int i = 0; i < 4; ++i) cache->Add(server.Url("a"));
    ASSERT_TRUE(WaitUntil([&] { return server.InFlight() == 4; }));
    // A second thread releases the server after 300 ms so that the destructor has something to
    // wait for.
    std::thread releaser([&] {
        std::this_thread::sleep_for(300ms);
        server.ReleaseAll();
    });
    const auto start = std::chrono::steady_clock::now();
    cache.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    releaser.join();
    // The lower bound leaves 50 ms of margin against the 300 ms release; the upper bound catches a
    // wait that hangs.
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 9s);
    // The server counts an answer once it has sent it, which may come just after the client read it.
    EXPECT_TRUE(WaitUntil([&] { return server.Answered() == 4; }));
    EXPECT_EQ(server.Requests(), 4); // the queue was cleared: nothing else was fetched
}

// SetDestroyWait limits how long destruction waits for running fetches before stopping them; the
// server never releases here.
TEST_F(FetchQueue, FetchesOutlastingTheWaitAreStoppedAndJoined) {
    TTestHttpServer server;
    server.Serve("a", std::string(100000, 'x'));
    server.Hold();
    const auto start = std::chrono::steady_clock::now();
    {
        TFetchQueue cache;
        cache.SetDestroyWait(100ms);
        cache.Add(server.Url("a"));
        cache.Add(server.Url("a"));
        ASSERT_TRUE(WaitUntil([&] { return server.InFlight() == 2; }));
    } // gives up waiting while both fetches hang, stops them and joins both threads
    // The server never answered: the queue did not wait for it (a hang would take minutes).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // Answered is still 0 because both requests are held until the ReleaseAll below.
    EXPECT_EQ(server.Answered(), 0);
    server.ReleaseAll();
    EXPECT_EQ(server.Requests(), 2);
}

class FetchQueueProtected : public FetchQueue {
protected:
    // XDG_DOCUMENTS_DIR is pointed at a Documents folder inside the temporary directory, where
    // Protect writes the protected files.
    FetchQueueProtected() : documents_("XDG_DOCUMENTS_DIR", (temp_.Path() / "Documents").string()) {}
    // Writes the protected file of a reference as a delivering tool would.
    std::string Protect(const std::string& reference, const std::string& key, const std::string& bytes,
                        const std::string& nameKey = {}) {
        // The file is named from HashedName of the reference with nameKey, or with key when
        // nameKey is empty, and filled with ChainScramble of the bytes under DigestKey(key); a
        // separate nameKey lets a test name a file by one key while scrambling it with another.
        const auto folder = temp_.Path() / "Documents" / "Melvor2" / "DICOM" / "tmp";
        std::filesystem::create_directories(folder);
        const auto path =
            folder / ("zorvix." + HashedName(reference, nameKey.empty() ? key : nameKey) + ".zorvix");
        test::WriteFile(path, ChainScramble(bytes, DigestKey(key)));
        return path.string();
    }
    TScopedEnv documents_;
};

TEST_F(FetchQueueProtected, CryptedReferencesReadTheHashedFileWithTheKey) {
    const std::string reference = (temp_.Path() / "plain.dcm").string();
    // The referenced path holds different text, so the matching bytes below can only have come
    // from the protected file.
    test::WriteFile(reference, "DECOY: the referenced path itself is never read");
    const std::string bytes = DicomBytes("ID-42");
    const std::string path = Protect(reference, "open sesame", bytes);
    // The helper's path must match ProtectedFileName, so the test and the library agree on where
    // the file lives.
    EXPECT_EQ(path, ProtectedFileName(reference, "open sesame"));
    const std::string second = DicomBytes("ID-43");
    Protect("1.2.840.99/series/7", "open sesame", second);

    TFetchQueue cache;
    cache.SetKey("open sesame");
    EXPECT_TRUE(cache.HasKey());
    EXPECT_EQ(cache.Key(), "open sesame");
    EXPECT_EQ(cache.KeyDigest(), DigestKey("open sesame"));
    cache.Add("CRYPTED:" + reference);
    // The "CRYPTED:" prefix is matched without regard to case, and the third reference shows the
    // reference does not need to be a file path.
    cache.Add("crypted:" + reference);
    cache.Add("CRYPTED:1.2.840.99/series/7");
    ASSERT_TRUE(WaitIdle(cache));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(cache.State(i), TEntryState::Fetched) << cache.Text(i);
    EXPECT_TRUE(cache.Text(0) == bytes);
    EXPECT_TRUE(cache.Text(1) == bytes);
    EXPECT_TRUE(cache.Text(2) == second);
    TDicomFile file;
    // Parsing the texts back confirms they are the original DICOM files, with their patient IDs
    // intact.
    file.LoadFromString(cache.Text(0));
    EXPECT_EQ(file.Value("Patient ID"), "ID-42");
    file.LoadFromString(cache.Text(2));
    EXPECT_EQ(file.Value("Patient ID"), "ID-43");
}

TEST_F(FetchQueueProtected, AWrongKeyGivesFailedOrUnreadableEntries) {
    const std::string reference = "1.2.840.99/series/1";
    const std::string bytes = DicomBytes("ID-1");
    Protect(reference, "right", bytes);
    // A file that a wrong key finds by name but that was scrambled with the right key.
    Protect("1.2.840.99/series/2", "right", bytes, "wrong");

    TFetchQueue cache;
    cache.SetKey("wrong");
    cache.Add("CRYPTED:" + reference);
    cache.Add("CRYPTED:1.2.840.99/series/2");
    ASSERT_TRUE(WaitIdle(cache));
    // The wrong key hashes to another name, so the first entry fails with the open error for that
    // name.
    EXPECT_EQ(cache.State(0), TEntryState::Failed);
    EXPECT_EQ(cache.Text(0), "Cannot open file \"" + ProtectedFileName(reference, "wrong") +
                                 "\". No such file or directory");
    ASSERT_EQ(cache.State(1), TEntryState::Fetched);
    const std::string garbage = cache.Text(1);
    // The second file is found by name but unscrambled with the wrong digest, giving bytes of the
    // same size that differ from the original.
    EXPECT_EQ(garbage.size(), bytes.size());
    EXPECT_NE(garbage, bytes);
    // The garbage does not give the file back (the reader may or may not raise on it).
    TDicomFile file;
    // The reader may throw on the garbage; that is ignored, and only the values read are checked.
    try {
        file.LoadFromString(garbage);
    } catch (const WException&) {
    }
    EXPECT_NE(file.Value("Patient ID"), "ID-1");
    EXPECT_NE(file.Value("Patient name"), "Doe^John");
}

TEST_F(FetchQueueProtected, WithAKeyEveryEntryIsUnscrambled) {
    const std::string plain = DicomBytes("ID-9");
    const std::string path = File("plain.dcm", plain);
    TFetchQueue cache;
    cache.SetKey("k");
    cache.Add(path);
    ASSERT_TRUE(WaitIdle(cache));
    ASSERT_EQ(cache.State(0), TEntryState::Fetched);
    // With a key set, even a plain local file is passed through ChainUnscramble, so its bytes come
    // out changed.
    EXPECT_EQ(cache.Text(0), ChainUnscramble(plain, DigestKey("k")));
    EXPECT_NE(cache.Text(0), plain);

    // The key can be changed and switched off; later entries follow it.
    cache.SetKey("k");
    EXPECT_EQ(cache.KeyDigest(), DigestKey("k"));
    cache.SetKey("");
    EXPECT_FALSE(cache.HasKey());
    cache.Add(path);
    ASSERT_TRUE(WaitIdle(cache));
    EXPECT_EQ(cache.Text(1), plain);
}

TEST_F(FetchQueueProtected, FetchReferenceOnTheCallingThread) {
    const std::string bytes = DicomBytes("ID-5");
    Protect("ref", "key", bytes);
    // FetchReference does one fetch on the calling thread, taking the reference, the key and its
    // digest, and returns the bytes.
    EXPECT_EQ(FetchReference("CRYPTED:ref", "key", DigestKey("key")).view(), bytes);
    const std::string path = File("p", "plain");
    EXPECT_EQ(FetchReference(path, "", std::string(16, '\0')).view(), "plain");
    // Failures are thrown rather than stored; ErrorOf captures the message, which matches the
    // queue's open error text.
    EXPECT_EQ(test::ErrorOf([&] { FetchReference(path + ".none", "", ""); }),
              "Cannot open file \"" + path + ".none\". No such file or directory");
}

} // namespace
} // namespace tarvicon
