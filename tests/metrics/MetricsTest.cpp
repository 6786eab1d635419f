// The metrics: listen addresses, what a scrape shows of a MUX's state, counters that hold,
// scrapes beside a publishing host and beside slow and idle clients, the web configuration and
// basic authentication.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "metrics/MetricsExporter.h"
#include "metrics/WebConfig.h"
#include "tests/TestFiles.h"
#include "tests/metrics/HttpGet.h"

namespace kestrel {
namespace {

TEST(ListenAddress, PortAloneIsLoopbackAndAddressesAreNumeric) {
    for (const auto& [text, bind] : {std::pair{"9464", "127.0.0.1:9464"},
                                     {"0", "127.0.0.1:0"},
                                     {"0.0.0.0:9464", "0.0.0.0:9464"},
                                     {"192.0.2.7:65535", "192.0.2.7:65535"},
                                     {"[::]:9464", "[::]:9464"},
                                     {"[::1]:09464", "[::1]:9464"}}) {
        std::string error;
        EXPECT_EQ(ParseListenAddress(text, error).value_or("refused: " + error), bind) << text;
    }
    for (const char* text :
         {"", "65536", "-1", "9464x", "localhost:9464", "::1:9464", "192.0.2.7:", "[::1:9464"}) {
        std::string error;
        EXPECT_FALSE(ParseListenAddress(text, error)) << text;
        EXPECT_NE(error.find(text), std::string::npos) << error;
    }
}

int PortOf(const MetricsExporter& exporter) {
    return std::stoi(exporter.Address().substr(exporter.Address().rfind(':') + 1));
}

bool Has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsText, StateOfOneMuxAsLabelledSamples) {
    MonitorState state;
    std::mutex frameMutex;
    state.noData = 0;
    state.connected = 1;
    state.frameCount = 12;
    state.resyncCount = 2;
    state.localAis = 1;
    state.remoteLof = 1;
    state.tribNoSig[15] = 1;  // local 16
    state.tribCErr[16] = 1;   // remote 1
    state.nearErrorsCumulative = 40;
    state.nearErrorsTotal = 0;  // a BER reset: the counter keeps the cumulative count
    MuxFigures f = FiguresOf("north", state, frameMutex, true, nullptr);
    f.device = "rfc2217://ts-north:2001";
    f.bytesDropped = 65536;
    f.lastFrame = 1774746000.25;
    f.g821.emplace();
    (*f.g821)[kFarObject].ses = 3;
    (*f.g821)[kFarObject].available = 880;
    (*f.g821)[kFarObject].minutes = 14;
    (*f.g821)[kFirstRemoteTribObject + 15].uas = 10;
    std::string text = "\n";  // appended: GCC 12 at -O3 warns falsely about "\n" + string
    text += MetricsText({f, FiguresOf("south", state, frameMutex, false, nullptr)});
    for (const char* line : {
             R"(kestrel_build_info{version="1.0"} 1)",
             R"(kestrel_link_up{mux="north"} 1)",
             R"(kestrel_link_up{mux="south"} 0)",
             R"(kestrel_mux_connected{mux="north"} 1)",
             R"(kestrel_frames_total{mux="north"} 12)",
             R"(kestrel_resync_total{mux="north"} 2)",
             R"(kestrel_line_bytes_dropped_total{mux="north"} 65536)",
             R"(kestrel_alarm{mux="north",end="local",alarm="ais"} 1)",
             R"(kestrel_alarm{mux="north",end="local",alarm="lof"} 0)",
             R"(kestrel_alarm{mux="north",end="remote",alarm="lof"} 1)",
             R"(kestrel_tributary_no_signal{mux="north",end="local",tributary="16"} 1)",
             R"(kestrel_tributary_no_signal{mux="north",end="remote",tributary="1"} 0)",
             R"(kestrel_tributary_code_errors{mux="north",end="remote",tributary="1"} 1)",
             // One vocabulary: `end` local or remote in every family, `tributary` 1 to 16.
             R"(kestrel_errors_total{mux="north",end="local"} 40)",
             R"(kestrel_bit_error_ratio{mux="north",end="remote",window="30s"} 0)",
             R"(kestrel_severely_errored_seconds_total{mux="north",end="remote"} 3)",
             R"(kestrel_available_seconds_total{mux="north",end="remote"} 880)",
             R"(kestrel_minute_periods_total{mux="north",end="remote"} 14)",
             R"(kestrel_unavailable_seconds_total{mux="north",end="remote",tributary="16"} 10)",
             R"(kestrel_mux_info{mux="north",device="rfc2217://ts-north:2001"} 1)",
             R"(kestrel_last_frame_timestamp_seconds{mux="north"} 1774746000.25)",
             "# TYPE kestrel_errors_total counter",
             "# TYPE kestrel_bit_error_ratio gauge",
             "# TYPE process_cpu_seconds_total counter",
             "# TYPE process_resident_memory_bytes gauge",
             "# TYPE process_open_fds gauge",
             "# TYPE process_start_time_seconds gauge",
         }) {
        EXPECT_TRUE(Has(text, line)) << line;
    }
    EXPECT_EQ(text.find(R"(kestrel_last_frame_timestamp_seconds{mux="south")"), std::string::npos);
    EXPECT_EQ(text.find("near"), std::string::npos);
    EXPECT_EQ(text.find("object="), std::string::npos);
    EXPECT_EQ(text.find(R"(kestrel_errored_seconds_total{mux="south")"), std::string::npos)
        << "no G.821 samples for a MUX without line memory";
}

// The endpoint on a free port, scraped while the host publishes: counters never go down,
// gauges follow, and (under ThreadSanitizer) nothing is shared without a lock.
TEST(MetricsExporter, ScrapesBesidePublishingSeeCountersHold) {
    std::string error;
    auto exporter = MetricsExporter::Start("0", error);
    ASSERT_TRUE(exporter) << error;
    const int port = PortOf(*exporter);
    ASSERT_GT(port, 0);
    EXPECT_EQ(exporter->Address().rfind("127.0.0.1:", 0), 0u);

    MuxFigures f;
    f.mux = "north";
    f.frames = 100;
    f.g821.emplace();
    (*f.g821)[kNearObject].es = 7;
    f.linkUp = true;
    exporter->Publish({f});

    std::atomic<bool> done{false};
    std::atomic<int> scrapes{0};
    std::thread scraper([&] {
        while (!done) {
            if (test::HttpGet(port, "/metrics")) {
                ++scrapes;
            }
        }
    });
    for (int i = 0; i < 50 || scrapes < 3; ++i) {
        f.frames = 100 + i % 7;
        exporter->Publish({f});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A restarted host starts again from zero; its counters must not.
    f.frames = 1;
    f.g821.reset();
    f.linkUp = false;
    exporter->Publish({f});
    done = true;
    scraper.join();

    const auto text = test::HttpGet(port, "/metrics");
    ASSERT_TRUE(text);
    EXPECT_TRUE(Has(*text, R"(kestrel_frames_total{mux="north"} 106)")) << *text;
    EXPECT_TRUE(Has(*text, R"(kestrel_errored_seconds_total{mux="north",end="local"} 7)"));
    EXPECT_TRUE(Has(*text, R"(kestrel_link_up{mux="north"} 0)"));
    std::string taken;
    EXPECT_FALSE(MetricsExporter::Start(exporter->Address(), taken)) << "the port is in use";
    EXPECT_NE(taken.find("cannot listen"), std::string::npos) << taken;
}

// Clients that connect and say nothing, or trickle a header line at a time, must not keep a
// scrape waiting: each is answered as it comes while they hang on.
TEST(MetricsExporter, ScrapesAnsweredBesideSlowAndIdleClients) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, 1400u) << "too few descriptors for this test";

    std::string error;
    auto exporter = MetricsExporter::Start("0", error);
    ASSERT_TRUE(exporter) << error;
    const int port = PortOf(*exporter);
    std::vector<int> idle, slow;
    for (int i = 0; i < 500; ++i) {
        idle.push_back(test::ConnectLoopback(port));
        ASSERT_GE(idle.back(), 0) << i;
    }
    for (int i = 0; i < 100; ++i) {
        slow.push_back(test::ConnectLoopback(port));
        ASSERT_GE(slow.back(), 0) << i;
        ASSERT_GT(::send(slow.back(), "GET /metrics HTTP/1.1\r\n", 23, MSG_NOSIGNAL), 0);
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (int fd : slow) {
                ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    for (int scrape = 0; scrape < 5; ++scrape) {
        const auto text = test::HttpGet(port, "/metrics");
        EXPECT_TRUE(text && text->find("kestrel_build_info") != std::string::npos) << scrape;
    }
    done = true;
    trickle.join();
    for (const std::vector<int>* fds : {&idle, &slow}) {
        std::for_each(fds->begin(), fds->end(), ::close);
    }
}

// Who is let in, and what each request is answered, with two users of different hash kinds.
TEST(MetricsExporter, BasicAuthenticationAndRequests) {
    WebConfig web;
    web.users = {{"prometheus", "$2b$04$gYE/nDdJWL/m94YeA/DzKeJjk/8dY9XyUM.d0/Pm9VXV7WyV30Hme"},
                 {"ops", "$5$6wkAD1Ykh2nkqs/f$uKV390P9Mpgz.b4LxG9kloP5Ls8HfDwU0NWaIIDoEP/"}};
    std::string error;
    auto exporter = MetricsExporter::Start("0", web, error);
    ASSERT_TRUE(exporter) << error;
    const int port = PortOf(*exporter);
    const std::string good = "Authorization: Basic cHJvbWV0aGV1czpzZWNyZXQ=\r\n";
    struct Case {
        const char* request;
        std::string headers;
        const char* status;
        const char* contains;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"GET /metrics", "", "401", "WWW-Authenticate: Basic realm=\"Kestrel metrics\""},
             {"GET /metrics", "Authorization: Basic cHJvbWV0aGV1czp3cm9uZw==\r\n", "401", ""},
             {"GET /metrics", "Authorization: Basic bm9ib2R5OnNlY3JldA==\r\n", "401", ""},
             {"GET /metrics", "Authorization: Bearer cHJvbWV0aGV1czpzZWNyZXQ=\r\n", "401", ""},
             {"GET /metrics", good, "200", "kestrel_build_info"},
             {"GET /metrics", good, "200", "kestrel_build_info"},  // remembered
             {"GET /metrics", "Authorization: Basic b3BzOmh1bnRlcjI=\r\n", "200", "process_"},
             {"GET /metrics", good + "Accept-Encoding: deflate, gzip\r\n", "200",
              "Content-Encoding: gzip"},
             {"GET /metrics", good + "Accept-Encoding: gzip;q=0\r\n", "200", "# TYPE"},
             {"HEAD /metrics", good, "200", "text/plain; version=0.0.4"},
             {"GET /", good, "200", "href=\"/metrics\""},
             {"GET /other", good, "404", ""},
             {"POST /metrics", good, "405", ""},
         }) {
        const std::string answer = test::HttpExchange(
            port, std::string(c.request) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                      c.headers + "\r\n");
        const std::string status = answer.substr(0, answer.find("\r\n"));
        EXPECT_NE(status.find(c.status), std::string::npos)
            << c.request << " " << c.headers << ": " << status;
        EXPECT_NE(answer.find(c.contains), std::string::npos) << c.request << " " << c.headers;
        if (std::string(c.request) == "HEAD /metrics") {
            EXPECT_EQ(answer.find("# TYPE"), std::string::npos) << "a HEAD answer has no body";
        }
    }
}

// A web configuration is read whole: every fault stops the start with the file and key named.
TEST(WebConfig, ReadAndRefused) {
    test::TempDir dir;
    std::ofstream((dir / "cert.pem")) << "-----BEGIN CERTIFICATE-----\nnot really\n";
    std::ofstream((dir / "key.pem")) << "-----BEGIN PRIVATE KEY-----\nnot really\n";
    const std::string tls = "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n";
    const std::string bcrypt = "$2b$04$gYE/nDdJWL/m94YeA/DzKeJjk/8dY9XyUM.d0/Pm9VXV7WyV30Hme";
    struct Case {
        std::string text;
        const char* fault;  // empty: read
    };
    for (const Case& c : std::initializer_list<Case>{
             {"", ""},
             {tls + "  min_version: TLS13\nbasic_auth_users:\n  prometheus: " + bcrypt + "\n", ""},
             {tls + "  client_auth_type: NoClientCert\n", ""},
             {"tls_config:\n  cert_file: cert.pem\n", "unknown key 'tls_config'"},
             {tls + "  cipher_suites: [x]\n", "unknown key 'cipher_suites'"},
             {"tls_server_config:\n  cert_file: cert.pem\n", "key_file is needed"},
             {"tls_server_config:\n  cert_file: missing.pem\n  key_file: key.pem\n",
              "missing.pem cannot be read"},
             {tls + "  min_version: TLS11\n", "min_version 'TLS11'"},
             {tls + "  client_auth_type: RequireAndVerifyClientCert\n", "only NoClientCert"},
             {"basic_auth_users:\n  prometheus: secret\n", "prometheus: expected"},
             {"basic_auth_users:\n  old: $1$saltsalt$qjXMvbEw8oaL.CzflDugX/\n", "old: expected"},
             {"basic_auth_users: [a, b]\n", "basic_auth_users: expected"},
             {"tls_server_config: [\n", "yaml"},
         }) {
        std::ofstream((dir / "web.yml"), std::ios::trunc) << c.text;
        std::string error;
        const auto read = ReadWebConfig((dir / "web.yml"), error);
        if (*c.fault == '\0') {
            EXPECT_TRUE(read) << c.text << ": " << error;
        } else {
            EXPECT_FALSE(read) << c.text;
            EXPECT_NE(error.find(c.fault), std::string::npos) << c.text << ": " << error;
            EXPECT_EQ(error.rfind((dir / "web.yml"), 0), 0u) << error;
        }
    }
    std::ofstream((dir / "web.yml"), std::ios::trunc) << tls;
    std::string error;
    const auto read = ReadWebConfig((dir / "web.yml"), error);
    ASSERT_TRUE(read) << error;
    EXPECT_TRUE(read->Tls());
    EXPECT_FALSE(MetricsExporter::Start("0", *read, error)) << "no real certificate";
    EXPECT_NE(error.find("cannot serve TLS"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestrel
