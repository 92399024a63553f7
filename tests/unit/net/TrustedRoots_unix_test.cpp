/*
 * Checks which CA certificates the launcher verifies HTTPS servers against. One nginx server per
 * suite uses a certificate signed by a generated root-a. Each case sets SSL_CERT_FILE and
 * SSL_CERT_DIR through ScopedVariable and builds candidate lists, then calls findCaLocation and
 * useCaLocation before a fresh transfer, and checks the result and the log. The threaded test
 * reruns itself in a copied process, which reaches the parent's server through an environment
 * variable. Both tools must exist at the fixed paths below; otherwise SetUp fails each test and
 * points at nginx's error log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/HttpClient.h"
#include "net/TrustedRoots_unix.h"
#include "support/CapturedLog.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPort_unix.h"
#include "support/ScratchFolder.h"
#include "support/SelfCopy.h"

// Which certificates HTTPS servers are verified against, checked by real transfers to nginx
// serving TLS with a certificate from a root made for the test: a transfer succeeds only when
// the certificates the launcher picked hold that root.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kOpenssl[] = "/usr/bin/openssl";
constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr char kBody[] = "served over TLS\n";
// Carries the server URL from the parent into the copied run.
constexpr char kUrlVariable[] = "TRUSTED_ROOTS_TEST_URL";

// The child runs in folder, so relative names such as root-a.key land there; true only on exit
// code 0.
bool runTool(const char* tool, const std::vector<std::string>& arguments, const fs::path& folder) {
    return LauncherTest::runChild(tool, arguments, folder, {}).exitCode == 0;
}

// A root certificate with its key, made with the openssl tool.
bool makeRoot(const fs::path& folder, const std::string& name) {
    // A self-signed P-256 certificate with an unencrypted key, valid for two days, written as
    // name.pem and name.key.
    return runTool(
        kOpenssl,
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name},
        folder);
}

// nginx answering HTTPS on a loopback port with a certificate for 127.0.0.1 issued by
// "root-a". The folder also holds an unrelated "root-b", a hashed certificate folder with
// root-a, and a file that holds no certificate.
class TlsServer {
public:
    TlsServer() : port_(LauncherTest::freeLoopbackPort()) {
        const fs::path dir = folder.path();
        folder.write("server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        folder.write("www/document.txt", kBody);
        folder.write("not-a-bundle.pem", "no certificate here\n");
        ready_ = makeRoot(dir, "root-a") && makeRoot(dir, "root-b") &&
                 runTool(kOpenssl,
                         {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                         dir) &&
                 runTool(kOpenssl,
                         {"x509", "-req", "-in", "server.csr", "-CA", "root-a.pem", "-CAkey",
                          "root-a.key", "-CAcreateserial", "-out", "server.pem", "-days", "2",
                          "-extfile", "server.ext"},
                         dir);
        fs::create_directories(dir / "hashed");
        fs::copy_file(dir / "root-a.pem", dir / "hashed" / "root-a.pem");
        // rehash adds the hash-named links that a certificate folder lookup needs; it runs only if
        // every earlier step succeeded.
        ready_ = ready_ && runTool(kOpenssl, {"rehash", (dir / "hashed").string()}, dir);

        const std::string d = dir.string();
        // The pid file, the error log and every temp path sit in the scratch folder, so nginx
        // writes nowhere else.
        folder.write("nginx.conf",
                     "worker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
                         "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                         "    access_log off;\n    client_body_temp_path " +
                         d + ";\n    proxy_temp_path " + d + ";\n    fastcgi_temp_path " + d +
                         ";\n    uwsgi_temp_path " + d + ";\n    scgi_temp_path " + d +
                         ";\n    server {\n        listen 127.0.0.1:" + std::to_string(port_) +
                         " ssl;\n        ssl_certificate " + d +
                         "/server.pem;\n        ssl_certificate_key " + d +
                         "/server.key;\n        root " + d + "/www;\n    }\n}\n");
        // nginx puts itself in the background once it listens.
        ready_ = ready_ && runTool(kNginx, {"-c", d + "/nginx.conf", "-p", d}, dir);
        // Polls up to 500 times at 10 ms, about five seconds, until the port accepts.
        for (int i = 0; ready_ && i < 500 && !LauncherTest::loopbackAccepts(port_); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // A server that never accepted leaves ready() false.
        ready_ = ready_ && LauncherTest::loopbackAccepts(port_);
    }
    ~TlsServer() {
        const std::string d = folder.path().string();
        // Asks nginx to stop, then waits up to about five seconds for the port to close. The
        // members are destroyed after this body, so the folder still exists while nginx stops.
        runTool(kNginx, {"-c", d + "/nginx.conf", "-p", d, "-s", "stop"}, folder.path());
        for (int i = 0; i < 500 && LauncherTest::loopbackAccepts(port_); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }

    bool ready() const { return ready_; }
    std::string url() const {
        return "https://127.0.0.1:" + std::to_string(port_) + "/document.txt";
    }
    // Absolute path of a file in the scratch folder, used for variable values and candidates.
    std::string path(const std::string& name) const { return (folder / name).string(); }

    // Holds every generated file and nginx's configuration, logs and document root.
    const LauncherTest::ScratchFolder folder{"tls"};

private:
    int port_;
    bool ready_ = false;
};

// Sets (or with null removes) one environment variable for the object's life.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string* value) : name_(name) {
        // The old value is copied into old_ before setenv or unsetenv can change what getenv
        // pointed to.
        const char* old = std::getenv(name);
        hadValue_ = old != nullptr;
        if (hadValue_) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        // Restores the exact earlier state, including unset.
        if (hadValue_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Not copyable, so the restore happens only once.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    bool hadValue_ = false;
    std::string old_;
};

struct Fetched {
    CURLcode result;
    std::string body;
};

// One transfer on a connection and TLS session of its own, so that it is verified against
// the certificates in use now, not those a kept-alive connection was verified with.
Fetched fetchFresh(const std::string& url) {
    // The result starts at CURLE_OK and is overwritten by perform.
    Fetched fetched{CURLE_OK, {}};
    CURLWrapper request(nullptr);
    request.setWriteSink(fetched.body);
    curl_easy_setopt(request.handle(), CURLOPT_URL, url.c_str());
    // A new connection and no session reuse, so each transfer verifies again against the current
    // location.
    curl_easy_setopt(request.handle(), CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(request.handle(), CURLOPT_SSL_SESSIONID_CACHE, 0L);
    fetched.result = request.perform();
    return fetched;
}

class TrustedRoots : public ::testing::Test {
protected:
    // In a copied run server stays null: SetUp then checks nothing, and the URL comes from
    // kUrlVariable.
    static void SetUpTestSuite() {
        // A copied run reaches the server its parent started.
        if (!LauncherTest::inCopiedRun()) {
            server = new TlsServer();
        }
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (server != nullptr) {
            // An ASSERT in SetUp stops the test before its body.
            ASSERT_TRUE(server->ready()) << "no TLS server, see " << server->path("error.log");
        }
    }

    static TlsServer* server;
};

TlsServer* TrustedRoots::server = nullptr;

// What the environment names decides; the candidates count only when it names nothing, and
// then the first one that exists. A location that cannot be read fails the transfer as a
// certificate problem instead of trusting anything else.
TEST_F(TrustedRoots, TransfersSucceedOnlyWithTheRootsTheLocationHolds) {
    // A null certFile or certDirectory leaves that variable unset. origin is the word expected in
    // parentheses in the log, and a null origin expects "CA certificates unavailable". The cases
    // show that a set variable overrides the candidates, and that a missing or certificate-less
    // location gives CURLE_SSL_CACERT_BADFILE even when a candidate holds root-a.
    struct Case {
        const char* name;
        const char* certFile;       // file name in the server's folder, or null
        const char* certDirectory;  // likewise
        std::vector<const char*> candidateFiles;
        std::vector<const char*> candidateDirectories;
        CURLcode expected;
        const char* origin;
    };
    const std::vector<Case> cases{
        {"SSL_CERT_FILE with the root",
         "root-a.pem",
         nullptr,
         {"root-b.pem"},
         {},
         CURLE_OK,
         "SSL_CERT_FILE"},
        {"SSL_CERT_FILE with another root",
         "root-b.pem",
         nullptr,
         {"root-a.pem"},
         {},
         CURLE_PEER_FAILED_VERIFICATION,
         "SSL_CERT_FILE"},
        {"SSL_CERT_DIR with the root",
         nullptr,
         "hashed",
         {"root-b.pem"},
         {},
         CURLE_OK,
         "SSL_CERT_DIR"},
        {"both variables",
         "root-b.pem",
         "hashed",
         {},
         {},
         CURLE_OK,
         "SSL_CERT_FILE and SSL_CERT_DIR"},
        {"first existing candidate holds the root",
         nullptr,
         nullptr,
         {"missing.pem", "root-a.pem", "root-b.pem"},
         {},
         CURLE_OK,
         "system"},
        {"first existing candidate holds another root",
         nullptr,
         nullptr,
         {"missing.pem", "root-b.pem", "root-a.pem"},
         {},
         CURLE_PEER_FAILED_VERIFICATION,
         "system"},
        {"no bundle, a candidate folder",
         nullptr,
         nullptr,
         {"missing.pem"},
         {"hashed"},
         CURLE_OK,
         "system"},
        {"no candidate exists",
         nullptr,
         nullptr,
         {"missing.pem"},
         {"missing"},
         CURLE_SSL_CACERT_BADFILE,
         nullptr},
        {"SSL_CERT_FILE names a missing file",
         "missing.pem",
         nullptr,
         {"root-a.pem"},
         {},
         CURLE_SSL_CACERT_BADFILE,
         nullptr},
        {"SSL_CERT_FILE names a file without certificates",
         "not-a-bundle.pem",
         nullptr,
         {"root-a.pem"},
         {},
         CURLE_SSL_CACERT_BADFILE,
         nullptr},
        {"SSL_CERT_DIR names a missing folder",
         nullptr,
         "missing",
         {"root-a.pem"},
         {},
         CURLE_SSL_CACERT_BADFILE,
         nullptr},
    };
    // Null stays null so the variable is removed; the string lives until the end of the iteration.
    const auto inFolder = [](const char* name) {
        return name == nullptr ? nullptr : std::make_unique<std::string>(server->path(name));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = inFolder(c.certFile);
        const auto directory = inFolder(c.certDirectory);
        // Declared after file and directory, so they are restored before those strings go away.
        const ScopedVariable fileVariable("SSL_CERT_FILE", file.get());
        const ScopedVariable directoryVariable("SSL_CERT_DIR", directory.get());
        Launcher::CaCandidates candidates;
        for (const char* name : c.candidateFiles) {
            candidates.files.push_back(server->path(name));
        }
        for (const char* name : c.candidateDirectories) {
            candidates.directories.push_back(server->path(name));
        }

        LauncherTest::CapturedLog log;
        // The location is chosen now, from the environment and the candidates, and applies to the
        // transfer that follows.
        Launcher::useCaLocation(Launcher::findCaLocation(candidates));
        const Fetched fetched = fetchFresh(server->url());

        EXPECT_EQ(fetched.result, c.expected) << Launcher::curlCodeName(fetched.result);
        if (c.expected == CURLE_OK) {
            EXPECT_EQ(fetched.body, kBody);
        }
        if (c.origin != nullptr) {
            EXPECT_TRUE(log.contains("CA certificates from "))
                << ::testing::PrintToString(log.lines());
            EXPECT_TRUE(log.contains(std::string("(") + c.origin + ")"));
        } else {
            EXPECT_TRUE(log.contains("CA certificates unavailable"))
                << ::testing::PrintToString(log.lines());
        }
    }
}

// A fresh process reads the certificates SSL_CERT_FILE names when its first TLS connection
// needs them, once, and its transfers on several threads all verify against that one store.
TEST_F(TrustedRoots, AProcessReadsItsRootsOnceForTransfersOnSeveralThreads) {
    // Parent side: reruns this test alone in a copy with SSL_CERT_FILE naming root-a and
    // SSL_CERT_DIR empty, and expects exit code 0. The copy's log line is expected to name
    // SSL_CERT_FILE alone.
    if (!LauncherTest::inCopiedRun()) {
        LauncherTest::ScratchFolder folder("tls-copy");
        const auto run =
            LauncherTest::runCurrentTestInCopy(folder.path(), "unit_net_copy",
                                               {{"SSL_CERT_FILE", server->path("root-a.pem")},
                                                {"SSL_CERT_DIR", ""},
                                                {kUrlVariable, server->url()}});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    // Runs only in the copy, where the parent set this variable.
    const std::string url = std::getenv(kUrlVariable);
    LauncherTest::CapturedLog log;
    constexpr int kThreads = 4;
    constexpr int kTransfersEach = 3;
    // Sized before the threads start, so each thread's reference to its own element stays valid
    // and no lock is needed.
    std::vector<std::vector<Fetched>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&url, &mine = results[t]] {
            for (int i = 0; i < kTransfersEach; ++i) {
                // Fresh connections: each one verifies the server again.
                mine.push_back(fetchFresh(url));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& mine : results) {
        ASSERT_EQ(mine.size(), static_cast<std::size_t>(kTransfersEach));
        for (const Fetched& fetched : mine) {
            EXPECT_EQ(fetched.result, CURLE_OK) << Launcher::curlCodeName(fetched.result);
            EXPECT_EQ(fetched.body, kBody);
        }
    }
    // Twelve transfers on four threads, yet only one "CA certificates from" line: the certificates
    // are read once.
    EXPECT_EQ(log.count("CA certificates from "), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("root-a.pem (SSL_CERT_FILE)"));
}

}  // namespace
