#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Config/KXBiMonitor.h"
#include "common/KXStringUtil.h"
#include "support/KXLoopbackServer.h"
#include "support/KXTempDir.h"

namespace {

constexpr char kUploadPath[] = "/vt-bi-log-service/UploadHttpServlet";
constexpr unsigned kWaitMs = 120000; // a bound for a broken build, not a speed check

// Form escaping as the server expects it: letters, digits and - . _ ~ stay, every other
// byte is %XX in upper case.
std::string Escape(const std::string& text)
{
    std::string out;
    // The loop variable is unsigned because a negative char is not valid for isalnum and would
    // print as more than two hex digits. The UTF-8 byte C3 has to come out as %C3.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Decodes only when two more characters follow the '%'. For "%01" the index is 0 and 0 + 2
        // < 3 holds, so the final escape of a text is still decoded.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::map<std::string, std::string> ParseForm(const std::string& body)
{
    std::map<std::string, std::string> form;
    std::stringstream in(body);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        const size_t eq = pair.find('=');
        // The body is split at '&' and '=' before the value is unescaped, so an escaped "%26"
        // inside a value does not end it. Without a '=' the whole piece becomes the name and the
        // value is empty.
        form[pair.substr(0, eq)] = eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1));
    }
    return form;
}

// Every field, the empty ones too.
std::vector<std::string> Fields(const std::string& record)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        // Searching by hand keeps an empty last field, which a getline loop would lose. "a\x01"
        // gives "a" and "", and a record with empty event data ends in just this way.
        const size_t end = record.find('\x01', start);
        fields.push_back(record.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// The event name (field 17) of each upload the server received.
std::vector<std::string> EventNames(const KXLoopbackServer& server)
{
    std::vector<std::string> names;
    for (const auto& req : server.Requests()) {
        const auto fields = Fields(ParseForm(req.body)["log"]);
        // A record without exactly 18 fields becomes "?", so it keeps its place in the list and
        // makes the comparison fail instead of reading past the end.
        names.push_back(fields.size() == 18 ? fields[16] : "?");
    }
    return names;
}

// Connections of this process to the server that are still open on the client side. Asked
// of the process's own sockets: /proc/net/tcp is read in pieces and repeats or skips lines
// while parallel tests open and close connections.
int OpenClientConnections(uint16_t serverPort)
{
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkEc;
        if (std::filesystem::read_symlink(entry.path(), linkEc).string().rfind("socket:", 0) != 0 || linkEc)
            continue;
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t peerLen = sizeof(peer);
        tcp_info info{};
        socklen_t infoLen = sizeof(info);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == serverPort && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLen) == 0 &&
            info.tcpi_state == TCP_ESTABLISHED)
            ++count;
    }
    return count;
}

class KXBiMonitorTest : public KXTempDirTest {
protected:
    KXLoopbackServer server{1};
    CKXBiMonitor& bi = CKXBiMonitor::GetInstance();
};

} // namespace

TEST_F(KXBiMonitorTest, UploadCarriesTheEighteenFieldsEscaped)
{
    const std::wstring deviceId = L"ZEVOZOV\x02"
                                  L"0123abcd\x02"
                                  L"f00d-\u00E9";
    bi.Init(L"KXLauncher cn&=", Utf8StringToCString(server.BaseUrl()), deviceId);
    bi.SetChannel(L"ch 1/\u6E20\u9053");
    bi.SetCpsId(L"cps\x01id");
    bi.PostEvent(L"KX_Start", L"{\"a\":\"b c\"}\n\r\n+%/\u00E9\x01!");
    bi.PostEvent(L"KX_GameInstalled", L"");
    ASSERT_TRUE(server.WaitForRequests(2, kWaitMs));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const struct {
        std::string name;
        std::string data;
    } expected[] = {
        {"KX_Start", "{\"a\":\"b c\"}\r+%/\xC3\xA9!"},
        {"KX_GameInstalled", ""},
    };
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& req = requests[i];
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.path, kUploadPath);
        EXPECT_EQ(req.query, "");
        EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");

        const auto form = ParseForm(req.body);
        const auto fields = Fields(form.at("log"));
        ASSERT_EQ(fields.size(), 18u) << form.at("log");
        EXPECT_TRUE(std::regex_match(fields[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << fields[0];

        const std::vector<std::string> record = {fields[0],
                                                 "ZEVOZOV\x02"
                                                 "0123abcd\x02"
                                                 "f00d-\xC3\xA9",
                                                 "1000000002",
                                                 "0",
                                                 "0",
                                                 "pc",
                                                 "ch 1/\xE6\xB8\xA0\xE9\x81\x93",
                                                 "0x0",
                                                 "network",
                                                 "0",
                                                 "1000",
                                                 "v1.8",
                                                 "",
                                                 "",
                                                 "",
                                                 "cpsid",
                                                 expected[i].name,
                                                 expected[i].data};
        std::string log;
        for (size_t f = 0; f < record.size(); ++f)
            log += (f ? "\x01" : "") + record[f];
        EXPECT_EQ(req.body, "appkey=" + Escape("KXLauncher cn&=") + "&type=adevent&log=" + Escape(log));
    }
    EXPECT_EQ(requests[1].body.substr(requests[1].body.size() - 3), "%01") << "empty data ends the record";
}

TEST_F(KXBiMonitorTest, FullQueueKeepsTheNewestThousand)
{
    // The first upload hangs until it times out, so everything posted meanwhile waits.
    server.SetFault(kUploadPath, KXHttpFault::Hang().Times(1));
    bi.Init(L"KXLaunchercn", Utf8StringToCString(server.BaseUrl()), L"dev");
    bi.PostEvent(L"blocker", L"");
    // Waits until the blocker has reached the server and so has left the queue. Without this it
    // could count towards the limit and change which event is dropped.
    ASSERT_TRUE(server.WaitForRequests(1, kWaitMs));

    // Posts e0 to e1000, which is 1001 events and one more than the queue keeps, so e0 as the
    // oldest has to go.
    for (int i = 0; i <= 1000; ++i)
        bi.PostEvent(L"e" + std::to_wstring(i), L"x");
    // The blocker and the 1000 events that were kept make 1001 requests.
    ASSERT_TRUE(server.WaitForRequests(1001, kWaitMs));
    // This event is posted after the queue has drained and has to be the final request. A surplus
    // event sent before it would show up in the list.
    bi.PostEvent(L"last", L"");
    ASSERT_TRUE(server.WaitForRequests(1002, kWaitMs));

    std::vector<std::string> want = {"blocker"};
    for (int i = 1; i <= 1000; ++i)
        want.push_back("e" + std::to_string(i));
    want.push_back("last");
    EXPECT_EQ(EventNames(server), want);
}

TEST_F(KXBiMonitorTest, StopAbortsTheRequestInFlightAndCanBeRepeated)
{
    // The fault has no Times limit here, so it lasts until ClearFaults and the upload cannot
    // finish by way of a retry.
    server.SetFault(kUploadPath, KXHttpFault::Hang());
    bi.Init(L"KXLaunchercn", Utf8StringToCString(server.BaseUrl()), L"dev");
    bi.PostEvent(L"hanging", L"");
    bi.PostEvent(L"queued", L"");
    ASSERT_TRUE(server.WaitForRequests(1, kWaitMs));
    // One open connection before Stop gives the zero after it a meaning: Stop closed it, rather
    // than none having existed.
    ASSERT_EQ(OpenClientConnections(server.Port()), 1);

    bi.Stop();
    EXPECT_EQ(OpenClientConnections(server.Port()), 0) << "the upload outlived Stop";
    bi.Stop();
    bi.PostEvent(L"after stop", L"");

    // A later Init starts a new sender; nothing posted before it is sent.
    server.ClearFaults();
    bi.Init(L"KXLaunchercn", Utf8StringToCString(server.BaseUrl()), L"dev");
    bi.PostEvent(L"restarted", L"");
    ASSERT_TRUE(server.WaitForRequests(2, kWaitMs));
    // "queued" was still waiting at Stop and "after stop" was posted while nothing ran. Neither
    // may turn up after the restart. The hanging request counts as the first of the two.
    EXPECT_EQ(EventNames(server), (std::vector<std::string>{"hanging", "restarted"}));
    bi.Stop();
}

TEST_F(KXBiMonitorTest, EventsWhileDisabledAreDropped)
{
    bi.PostEvent(L"before init", L"");
    bi.Init(L"", Utf8StringToCString(server.BaseUrl()), L"dev"); // no app key: disabled
    bi.PostEvent(L"no app key", L"");
    bi.Init(L"KXLaunchercn", L"", L"dev"); // no base URL: disabled
    bi.PostEvent(L"no base url", L"");

    bi.Init(L"KXLaunchercn", Utf8StringToCString(server.BaseUrl()), L"dev");
    bi.PostEvent(L"first", L"");
    bi.PostEvent(L"second", L"");
    ASSERT_TRUE(server.WaitForRequests(2, kWaitMs));
    // The list holds only what was posted after the complete Init, so events from a disabled
    // period are not saved up and sent later.
    EXPECT_EQ(EventNames(server), (std::vector<std::string>{"first", "second"}));
}
