/*
 * Checks the loopback HTTP server from outside, with real libcurl transfers. A test registers
 * content and faults, describes a request in a Call, and Fetch performs it and returns what curl
 * saw as a Reply to compare. Content is reached below a mirror's URL, or at the root through the
 * base URL. The tests cover content, the request log, faults, and clients that leave early or are
 * still connected when the server goes away.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/KXLoopbackServer.h"
#include "support/KXTempDir.h"

namespace {

// What curl saw of one transfer. The status stays 0 when no response arrived, announced is -1
// without a Content-Length, and newConnections is 0 when an open connection was used again.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    curl_off_t announced = -1;
    std::string body;
    std::string redirectUrl;
    long newConnections = 0;
};

// A timeout of 0 means no limit. The counter behind received is written during the transfer and
// must outlive it.
struct Call {
    std::string method = "GET";
    std::string postBody;
    std::vector<std::string> headers;
    long timeoutMs = 0;
    curl_off_t abortAfter = -1;                  // abort from the progress callback once this much arrived
    std::atomic<curl_off_t>* received = nullptr; // bytes so far, for a watching thread
};

// curl takes any other return value as a write error and ends the transfer. The body keeps what
// arrived before a failure, which the tests of cut transfers compare.
size_t Collect(char* p, size_t size, size_t n, void* user)
{
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

// A non-zero result makes curl end with CURLE_ABORTED_BY_CALLBACK. With abortAfter 3000, 2999
// bytes let it go on and 3000 stop it; more may have arrived by then, so tests check a lower
// bound.
int OnProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t)
{
    const Call& call = *static_cast<const Call*>(user);
    if (call.received)
        call.received->store(now);
    return call.abortAfter >= 0 && now >= call.abortAfter ? 1 : 0;
}

// One transfer with the options the engine uses that matter for the wire (HTTP/2 upgrade
// offered over plain http, path sent as is).
Reply Fetch(const std::string& url, Call call = {}, CURL* reuse = nullptr)
{
    // A handle passed in stays the caller's and keeps its connection and options between calls.
    // Options not set below, such as following redirects, therefore stay in force, and so does
    // NOBODY after a HEAD.
    CURL* h = reuse ? reuse : curl_easy_init();
    Reply r;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // curl_easy_setopt is variadic and reads a long here, so the constant is cast to that type.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_0));
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, call.timeoutMs);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &call);
    // HEAD needs NOBODY: as a mere custom method name, curl would wait for the body that the
    // length announces.
    if (call.method == "HEAD")
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (call.method != "GET" && call.method != "POST")
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    if (call.method == "POST") {
        // The explicit size lets the body hold NUL bytes. curl does not copy the data, which is
        // fine as call lives until the transfer is over.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.postBody.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.postBody.data());
    }
    curl_slist* list = nullptr;
    for (const auto& hdr : call.headers)
        list = curl_slist_append(list, hdr.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    r.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &r.announced);
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &r.newConnections);
    char* redirect = nullptr;
    // The string belongs to the handle, so it is copied before the cleanup.
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        r.redirectUrl = redirect;
    // A reused handle would otherwise keep pointing to the freed list.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    if (!reuse)
        curl_easy_cleanup(h);
    return r;
}

// Bytes from 0 to 250 that repeat only every 251 places, so a lost or shifted piece of a body
// shows up in a comparison. With seed 7 they begin 7, 138, 18.
std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed) % 251);
    return s;
}

// The server is created with the test object, before SetUp makes the temporary folder, and
// outlives TearDown, which removes it. The pointer lets a test destroy the server early.
class KXLoopbackServerTest : public KXTempDirTest {
protected:
    std::unique_ptr<KXLoopbackServer> server = std::make_unique<KXLoopbackServer>();
};

TEST_F(KXLoopbackServerTest, ServesEachMirrorsOwnContentFromMemoryDiskAndFolders)
{
    const std::string big = Pattern(3 * 1024 * 1024 + 17, 7); // spans several send chunks
    WriteFile("tree/dir/f.bin", big);
    WriteFile("other.bin", "disk bytes");
    server->AddFile("GameVersion/version", "1.0.3");
    // Registered with a backslash, asked for with a slash, and present on mirror 2 only.
    server->AddFile("GameVersion\\only2.txt", "two", 2);
    server->AddFile("a b/\xC3\xA9.txt", "encoded");
    server->AddDiskFile("/root.bin", Root() / "other.bin");
    server->ServeFolder(Root() / "tree", 3);

    // A file without a mirror number is found on several mirrors, and a query does not change
    // which one is found. A path registered with a leading slash answers at the root but not below
    // a mirror. The ".." row is refused although its target exists, and it tests the server only
    // because Fetch sends paths as they are.
    struct Row {
        std::string url;
        std::string method;
        long status;
        std::string body;
    } rows[] = {
        {server->MirrorUrl(1) + "/GameVersion/version", "GET", 200, "1.0.3"},
        {server->MirrorUrl(3) + "/GameVersion/version?rand=12", "GET", 200, "1.0.3"},
        {server->MirrorUrl(2) + "/GameVersion/only2.txt", "GET", 200, "two"},
        {server->MirrorUrl(1) + "/GameVersion/only2.txt", "GET", 404, "Not Found"},
        {server->MirrorUrl(1) + "/a%20b/%C3%A9.txt", "GET", 200, "encoded"},
        {server->BaseUrl() + "/root.bin", "GET", 200, "disk bytes"},
        {server->MirrorUrl(1) + "/root.bin", "GET", 404, "Not Found"},
        {server->MirrorUrl(3) + "/dir/f.bin", "GET", 200, big},
        {server->MirrorUrl(2) + "/dir/f.bin", "GET", 404, "Not Found"},
        {server->MirrorUrl(3) + "/dir/../dir/f.bin", "GET", 404, "Not Found"},
        {server->MirrorUrl(3) + "/dir/f.bin", "PUT", 405, "Method Not Allowed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method + " " + row.url);
        Call call;
        call.method = row.method;
        const Reply r = Fetch(row.url, call);
        EXPECT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, row.status);
        // Holds for the error answers too: "Not Found" announces 9 bytes.
        EXPECT_EQ(r.announced, static_cast<curl_off_t>(row.body.size()));
        EXPECT_TRUE(r.body == row.body) << "body of " << r.body.size() << " bytes";
    }

    // HEAD announces the length and sends no body; the connection stays open for the next request.
    CURL* h = curl_easy_init();
    Call head;
    head.method = "HEAD";
    const Reply probe = Fetch(server->MirrorUrl(3) + "/dir/f.bin", head, h);
    EXPECT_EQ(probe.code, CURLE_OK);
    EXPECT_EQ(probe.status, 200);
    EXPECT_EQ(probe.announced, static_cast<curl_off_t>(big.size()));
    EXPECT_TRUE(probe.body.empty());
    // Fetch does not undo the NOBODY of the HEAD before it, so the handle is turned back to GET
    // here.
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    const Reply again = Fetch(server->MirrorUrl(1) + "/GameVersion/version", {}, h);
    EXPECT_EQ(again.body, "1.0.3");
    // No new connection means that the server kept the first one open and that the HEAD left no
    // stray body bytes on it.
    EXPECT_EQ(again.newConnections, 0);
    curl_easy_cleanup(h);
}

TEST_F(KXLoopbackServerTest, RecordsRequestsInOrderWithQueryHeadersAndBodies)
{
    server->AddFile("a b.txt", "x");
    const std::string form = "appkey=1001&type=adevent&log=2024%01abc";
    const std::string large(2 * 1024 * 1024 + 3, 'z'); // big enough for curl to ask "Expect: 100-continue"

    // The answers of the first two requests do not matter here, only what the log says about them.
    Fetch(server->MirrorUrl(2) + "/a%20b.txt?rand=5&x=1");
    Call head;
    head.method = "HEAD";
    Fetch(server->MirrorUrl(1) + "/missing", head);
    Call post;
    post.method = "POST";
    post.postBody = form;
    post.headers = {"Content-Type: application/x-www-form-urlencoded"};
    const Reply posted = Fetch(server->BaseUrl() + "/vt-bi-log-service/UploadHttpServlet", post);
    EXPECT_EQ(posted.status, 200);
    post.postBody = large;
    // Drops the form's Content-Type so that the second POST carries only curl's own headers.
    post.headers.clear();
    EXPECT_EQ(Fetch(server->BaseUrl() + "/up", post).status, 200);

    const auto log = server->Requests();
    // Ends the test on a mismatch, as the lines below index the log.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "GET");
    // The log keeps the path as sent, with its escapes and mirror prefix, and the query apart
    // without its '?'.
    EXPECT_EQ(log[0].path, "/m2/a%20b.txt");
    EXPECT_EQ(log[0].query, "rand=5&x=1");
    EXPECT_EQ(log[0].mirror, 2);
    EXPECT_EQ(log[0].Header("Host"), "127.0.0.1:" + std::to_string(server->Port()));
    EXPECT_EQ(log[1].method, "HEAD");
    EXPECT_EQ(log[1].path, "/m1/missing");
    EXPECT_EQ(log[1].query, "");
    EXPECT_EQ(log[2].method, "POST");
    EXPECT_EQ(log[2].path, "/vt-bi-log-service/UploadHttpServlet");
    // 0 stands for a request outside the mirrors.
    EXPECT_EQ(log[2].mirror, 0);
    EXPECT_EQ(log[2].body, form);
    // Sent as "Content-Type": the lookup ignores case.
    EXPECT_EQ(log[2].Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[3].Header("expect"), "100-continue");
    EXPECT_TRUE(log[3].body == large);

    server->ClearRequests();
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(KXLoopbackServerTest, FaultsShapeTheAnswer)
{
    const std::string file = Pattern(100000, 3);
    server->AddFile("f.bin", file);
    const std::string url = server->MirrorUrl(1) + "/f.bin";
    const auto size = static_cast<curl_off_t>(file.size());

    // The corrupt answer has every bit flipped at an unchanged length, so only a look at the
    // content can reveal it.
    std::string inverted = file;
    for (char& c : inverted)
        c = static_cast<char>(~c);

    // The expected curl code tells how a client notices the fault. Announcing 200000 for 100000
    // bytes ends as a partial file, while announcing 10 succeeds with just the first 10 bytes. A
    // status fault carries its reason phrase as the body, 21 bytes for "Internal Server Error",
    // and on HEAD only the length remains.
    struct Row {
        const char* name;
        KXHttpFault fault;
        const char* method;
        CURLcode code;
        long status;
        curl_off_t announced;
        std::string body;
    } rows[] = {
        {"status", KXHttpFault::Status(500), "GET", CURLE_OK, 500, 21, "Internal Server Error"},
        {"status on HEAD", KXHttpFault::Status(404), "HEAD", CURLE_OK, 404, 9, ""},
        {"cut", KXHttpFault::CutAfter(1000), "GET", CURLE_PARTIAL_FILE, 200, size, file.substr(0, 1000)},
        {"chunked", KXHttpFault::NoLength(true), "GET", CURLE_OK, 200, -1, file},
        {"close-delimited", KXHttpFault::NoLength(false), "GET", CURLE_OK, 200, -1, file},
        {"no length on HEAD", KXHttpFault::NoLength(false), "HEAD", CURLE_OK, 200, -1, ""},
        {"huge length on HEAD", KXHttpFault::FalseLength(1ull << 40), "HEAD", CURLE_OK, 200, 1ll << 40, ""},
        {"length above body", KXHttpFault::FalseLength(200000), "GET", CURLE_PARTIAL_FILE, 200, 200000, file},
        {"length below body", KXHttpFault::FalseLength(10), "GET", CURLE_OK, 200, 10, file.substr(0, 10)},
        {"corrupt", KXHttpFault::Corrupt(), "GET", CURLE_OK, 200, size, inverted},
        {"redirect", KXHttpFault::Redirect("ftp://127.0.0.1/x", 301), "GET", CURLE_OK, 301, 17, "Moved Permanently"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row sets its fault on the same path and counts on it taking the place of the one
        // before.
        server->SetFault("f.bin", row.fault);
        Call call;
        call.method = row.method;
        const Reply r = Fetch(url, call);
        EXPECT_EQ(r.code, row.code) << curl_easy_strerror(r.code);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.announced, row.announced);
        EXPECT_TRUE(r.body == row.body) << "body of " << r.body.size() << " bytes";
        if (row.fault.kind == KXHttpFault::Kind::Redirect) {
            // Fetch does not ask curl to follow redirects, so curl only reports the target and
            // never tries the ftp address.
            EXPECT_EQ(r.redirectUrl, "ftp://127.0.0.1/x");
        }
    }

    // A redirect to another mirror is followed to that mirror's content.
    server->ClearFaults();
    server->AddFile("f.bin", "second", 2);
    // Limited to mirror 1; on all mirrors the target would redirect to itself again.
    server->SetFault("f.bin", KXHttpFault::Redirect(server->MirrorUrl(2) + "/f.bin"), 1);
    CURL* h = curl_easy_init();
    // Set on the handle and not in Fetch, where it survives as Fetch leaves this option alone.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    EXPECT_EQ(Fetch(url, {}, h).body, "second");
    curl_easy_cleanup(h);

    server->ClearFaults();
    // Clearing the faults leaves the content: mirror 1 has the first file, mirror 2 its own.
    EXPECT_TRUE(Fetch(url).body == file);
    EXPECT_EQ(Fetch(server->MirrorUrl(2) + "/f.bin").body, "second");
}

TEST_F(KXLoopbackServerTest, FaultsCanBeNarrowedToAMirrorAMethodAndACount)
{
    server->AddFile("f.txt", "fine");
    server->AddFile("/plain", "root");
    // Only the first two GET requests on mirror 2 are to fail.
    server->SetFault("f.txt", KXHttpFault::Status(503).ForMethod("GET").Times(2), 2);
    server->SetFault("/plain", KXHttpFault::Status(500).Times(1));
    Call head;
    head.method = "HEAD";

    // Neither the HEAD nor the request to mirror 1 may use up the count, or the second 503 below
    // would be missing. The third GET on mirror 2 gets the file.
    EXPECT_EQ(Fetch(server->MirrorUrl(2) + "/f.txt", head).status, 200);
    EXPECT_EQ(Fetch(server->MirrorUrl(1) + "/f.txt").status, 200);
    EXPECT_EQ(Fetch(server->MirrorUrl(2) + "/f.txt").status, 503);
    EXPECT_EQ(Fetch(server->MirrorUrl(2) + "/f.txt").status, 503);
    EXPECT_EQ(Fetch(server->MirrorUrl(2) + "/f.txt").body, "fine");
    EXPECT_EQ(Fetch(server->BaseUrl() + "/plain").status, 500);
    EXPECT_EQ(Fetch(server->BaseUrl() + "/plain").body, "root");
}

TEST_F(KXLoopbackServerTest, TrickleAndHangEndWhenTheClientLeaves)
{
    server->AddFile("slow.bin", Pattern(1 << 20, 1));
    server->SetFault("slow.bin", KXHttpFault::Trickle(1000, 20));
    Call cancel;
    // Far below the 1 MiB file, so a body of at least 3000 bytes but less than the whole shows
    // that the transfer was cut short on the way.
    cancel.abortAfter = 3000;
    const Reply cancelled = Fetch(server->MirrorUrl(1) + "/slow.bin", cancel);
    EXPECT_EQ(cancelled.code, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_GE(cancelled.body.size(), 3000u);
    EXPECT_LT(cancelled.body.size(), size_t{1} << 20);

    server->SetFault("/vt-bi-log-service/UploadHttpServlet", KXHttpFault::Hang());
    Call post;
    post.method = "POST";
    post.postBody = "appkey=1";
    // The hanging answer would never end by itself, so the client gives up after 300 ms. The
    // status of 0 below shows that not even a header came.
    post.timeoutMs = 300;
    const Reply hung = Fetch(server->BaseUrl() + "/vt-bi-log-service/UploadHttpServlet", post);
    EXPECT_EQ(hung.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(hung.status, 0);
    ASSERT_EQ(server->Requests().size(), 2u);
    // The request body is logged although the request was never answered.
    EXPECT_EQ(server->Requests()[1].body, "appkey=1");

    // The server still answers others while those connections wind down.
    server->AddFile("ok", "ok");
    EXPECT_EQ(Fetch(server->MirrorUrl(1) + "/ok").body, "ok");
}

TEST_F(KXLoopbackServerTest, AnEndlessBodyAnnouncesNoLengthAndGoesOnPastTheFile)
{
    const std::string file = Pattern(5000, 3);
    server->AddFile("endless.bin", file);
    server->SetFault("endless.bin", KXHttpFault::Endless());
    Call call;
    // 4 MiB, far more than the 5000 bytes of the file, so the answer must have gone on past its
    // end.
    call.abortAfter = 4 << 20;
    const Reply r = Fetch(server->MirrorUrl(1) + "/endless.bin", call);
    EXPECT_EQ(r.code, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.announced, -1);
    ASSERT_GE(r.body.size(), size_t{4} << 20);
    EXPECT_TRUE(r.body.compare(0, file.size(), file) == 0);
    // The search starts at byte 5000, right behind the file: from there on only the filler 'E' may
    // occur.
    EXPECT_EQ(r.body.find_first_not_of('E', file.size()), std::string::npos);

    // The server stays usable.
    server->AddFile("ok", "ok");
    EXPECT_EQ(Fetch(server->MirrorUrl(1) + "/ok").body, "ok");
}

TEST_F(KXLoopbackServerTest, DestructionEndsClientsStuckInTrickleOrHang)
{
    server->AddFile("slow.bin", Pattern(1 << 20, 1));
    server->SetFault("slow.bin", KXHttpFault::Trickle(1, 1000));
    server->SetFault("/hang", KXHttpFault::Hang());
    // Written by the two threads and read only after they are joined, so they need no lock; the
    // counter is read meanwhile and is atomic.
    Reply trickled, hung;
    std::atomic<curl_off_t> received{0};
    Call watched;
    watched.received = &received;
    std::thread a([&] { trickled = Fetch(server->MirrorUrl(1) + "/slow.bin", watched); });
    std::thread b([&] { hung = Fetch(server->BaseUrl() + "/hang"); });
    // Once both requests are in, the threads have finished using the server pointer to build their
    // URLs, so it can be reset below. An EXPECT is used because leaving the test early would
    // destroy threads not yet joined, which ends the program.
    EXPECT_TRUE(server->WaitForRequests(2, 10000));
    // Waits up to about 10 seconds for a first body byte, so that the stop meets a transfer that
    // is truly under way.
    for (int i = 0; i < 2000 && received.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(received.load(), 0);

    // Copied because the server is stopped before the URL is used again.
    const std::string base = server->BaseUrl();
    server->Stop();
    EXPECT_EQ(Fetch(base + "/m1/slow.bin").code, CURLE_COULDNT_CONNECT);
    // Both clients may still be in their transfers here. The joins below return only if stopping
    // the server ended these, as neither client has a timeout.
    server.reset();
    a.join();
    b.join();
    // Cut after a length was announced, the first client reports a partial file; the second never
    // received a byte and reports an empty reply.
    EXPECT_EQ(trickled.code, CURLE_PARTIAL_FILE);
    EXPECT_LT(trickled.body.size(), size_t{1} << 20);
    EXPECT_EQ(hung.code, CURLE_GOT_NOTHING);
}

} // namespace
