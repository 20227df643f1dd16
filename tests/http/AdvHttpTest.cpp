// The HTTP component against servers started here on 127.0.0.1, with its
// events delivered to a Qt main thread as in the program.
#include "http/AdvHttp.h"

#include "support/LocalServer.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <httplib.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace larkspool;
using larkspool::check::LocalServer;
using larkspool::check::WaitFor;

namespace {

// Lets events that should not come have their chance to arrive.
void Settle(std::chrono::milliseconds Time = std::chrono::milliseconds(150)) {
    WaitFor([] { return false; }, Time);
}

struct Recorder {
    std::atomic<int> Complete{0}, Errors{0}, NeedAuth{0}, NeedProxyAuth{0}, Redirects{0}, Data{0};
    std::atomic<bool> OffMainThread{false};
    DWORD ErrorCode = 0;
    std::string Redirect;

    void Attach(TAdvHttp& Http) {
        const auto onMain = [this] {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                OffMainThread = true;
        };
        Http.OnRequestComplete = [this, onMain](TAdvHttp&) {
            onMain();
            ++Complete;
        };
        Http.OnError = [this, onMain](TAdvHttp& h) {
            onMain();
            ErrorCode = h.LastError;
            ++Errors;
        };
        Http.OnRedirect = [this, onMain](TAdvHttp& h) {
            onMain();
            Redirect = h.RedirectURL;
            ++Redirects;
        };
    }
};

class AdvHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("no_proxy", "*", 1);
        ::unsetenv("http_proxy");
        ::unsetenv("HTTP_PROXY");
        Http.DefaultUi = false;
        Events.Attach(Http);
    }
    // Starts the server with the test's routes, before the standard ones.
    void Serve(const LocalServer::Routes& Routes) { Web = std::make_unique<LocalServer>(Routes); }
    void Get(const std::string& Path) {
        Http.SetURL(Web->Url(Path));
        ASSERT_TRUE(Http.Execute(false));
    }
    bool Finished() {
        return WaitFor([&] { return Events.Complete + Events.Errors > 0; });
    }

    std::unique_ptr<LocalServer> Web; // outlives Http, so its connections close first
    TAdvHttp Http;
    Recorder Events;
};

} // namespace

TEST(AdvHttpUrl, SchemesPortsAndComposition) {
    TAdvHttp http;
    http.SetURL("https://example.test/a/b.htm?q=1");
    EXPECT_TRUE(http.SSL());
    EXPECT_EQ(http.Port(), 443);
    EXPECT_EQ(http.HostName(), "example.test");
    EXPECT_EQ(http.URLPath(), "/a/b.htm");
    EXPECT_EQ(http.ExtraInfo(), "?q=1");
    http.SetURL("http://example.test:8080/x");
    EXPECT_FALSE(http.SSL());
    EXPECT_EQ(http.Port(), 8080);
    http.SetURLPath("/y z.htm");
    EXPECT_EQ(http.URL(), "http://example.test:8080/y%20z.htm");
    http.SetPort(80);
    http.SetSSL(true);
    EXPECT_EQ(http.URL(), "https://example.test/y%20z.htm"); // port 80 is never written
    http.SetSSL(false);
    http.SetPort(443);
    EXPECT_EQ(http.URL(), "http://example.test:443/y%20z.htm");
    http.SetURL("http://example.test/a%20b/c.htm");
    EXPECT_EQ(http.URLPath(), "/a b/c.htm");
}

TEST(AdvHttpUrl, ExtraInfoCredentialsAndInvalidProtocol) {
    TAdvHttp http;
    http.SetURL("http://h.test/p");
    http.SetExtraInfo("a=1");
    EXPECT_EQ(http.ExtraInfo(), "?a=1");
    http.SetExtraInfo("#top");
    EXPECT_EQ(http.ExtraInfo(), "#top");
    http.SetExtraInfo("");
    EXPECT_EQ(http.ExtraInfo(), "");
    http.SetURL("http://ann:secret@h.test/p");
    EXPECT_EQ(http.UserName(), "ann");
    EXPECT_EQ(http.Password(), "secret");
    http.SetURL("http://h.test/q");
    EXPECT_EQ(http.UserName(), "ann");
    try {
        http.SetURL("ftp://h.test/file");
        FAIL() << "no exception";
    } catch (const EAdvHttpError& e) {
        EXPECT_STREQ(e.what(), "Invalid protocol");
    }
    EXPECT_EQ(http.URL(), "http://h.test/q");
    // A path beyond the component's buffers: refused with words.
    try {
        http.SetURL("http://h.test/" + std::string(3000, 'a'));
        FAIL() << "no exception";
    } catch (const EAdvHttpError& e) {
        EXPECT_STREQ(e.what(), "The address is too long");
    }
    EXPECT_EQ(http.URL(), "http://h.test/q");
}

// Every failure code has a text, the layer's own or a general one.
TEST(AdvHttpErrors, EveryCodeHasAText) {
    for (const DWORD code : {DWORD(ERROR_INSUFFICIENT_BUFFER), DWORD(ERROR_INVALID_PARAMETER),
                             DWORD(ERROR_NOT_ENOUGH_MEMORY), DWORD(12030), DWORD(4242)})
        EXPECT_FALSE(TAdvHttp::ErrorText(code).empty()) << code;
    EXPECT_EQ(TAdvHttp::ErrorText(4242), "Error 4242");
}

TEST(AdvHttpFlags, RequestFlagsOfTheTwoStoredSets) {
    TAdvHttp http;
    EXPECT_EQ(http.RequestFlags(), 0x8040F200u);
    http.SetInternetFlags(
        FlagSet({ifIgnoreCertCnInvalid, ifIgnoreCertDateInvalid, ifNoUi, ifResynchronize}));
    EXPECT_EQ(http.RequestFlags(), 0x00003A00u);
    EXPECT_EQ(http.UserAgent(), "Vandrell Larkspool        ");
}

TEST_F(AdvHttpTest, GetDeliversBodyAndHeadersOnTheMainThread) {
    Serve([&](httplib::Server& s) {
        s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("before\0after", 12), "text/html");
        });
    });
    Get("/page");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Events.Complete, 1);
    EXPECT_EQ(Events.Errors, 0);
    EXPECT_FALSE(Events.OffMainThread);
    EXPECT_EQ(Http.StatusCode, 200);
    EXPECT_EQ(Http.ResponseStream, std::string("before\0after", 12));
    EXPECT_EQ(Http.Text(), "before");
    ASSERT_GE(Http.ResponseHeaders.size(), 2u);
    EXPECT_EQ(Http.ResponseHeaders.front().rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(Http.ResponseHeaders.back(), "");
    EXPECT_EQ(Http.TotalBytesRead, 12);
}

// A head beyond the first buffer is read whole, not lost with the answer.
TEST_F(AdvHttpTest, LargeHeadIsReadWhole) {
    Serve([&](httplib::Server& s) {
        s.Get("/head", [](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 3; ++i)
                res.set_header("X-Filler-" + std::to_string(i), std::string(8000, 'f'));
            res.set_content("body", "text/plain");
        });
    });
    Get("/head");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Events.Errors, 0);
    EXPECT_EQ(Http.ResponseStream, "body");
    EXPECT_EQ(std::count(Http.ResponseHeaders.begin(), Http.ResponseHeaders.end(),
                         "X-Filler-2: " + std::string(8000, 'f')),
              1);
}

TEST_F(AdvHttpTest, LargeAndEmptyBodies) {
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    Serve([&](httplib::Server& s) {
        s.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(big, "application/octet-stream");
        });
        s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "text/plain");
        });
    });
    Get("/big");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Http.ResponseStream.size(), big.size());
    EXPECT_EQ(Http.ResponseStream, big);
    Events.Complete = 0;
    Get("/empty");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Events.Complete, 1);
    EXPECT_TRUE(Http.ResponseStream.empty());
}

// The progress events add up to every byte received (the head and the whole
// body) by the time the request completes, also for small bodies that
// arrive before the reader asks for them.
TEST_F(AdvHttpTest, ProgressEventsCountEveryByteBeforeCompletion) {
    const std::string body(20000, 'y');
    Serve([&](httplib::Server& s) {
        s.Get("/small", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "image/png");
        });
    });
    std::int64_t reported = 0, reportedAtCompletion = -1;
    Http.OnResponseReceived = [&](TAdvHttp& h) { reported += h.BytesReceived; };
    Http.OnRequestComplete = [&](TAdvHttp&) {
        reportedAtCompletion = reported;
        ++Events.Complete;
    };
    for (int i = 0; i < 30; ++i) {
        reported = 0;
        Events.Complete = 0;
        Get("/small");
        ASSERT_TRUE(Finished());
        std::size_t head = 0;
        for (const std::string& line : Http.ResponseHeaders)
            head += line.size() + 2;
        EXPECT_EQ(reportedAtCompletion, static_cast<std::int64_t>(head + body.size()))
            << "request " << i;
    }
}

TEST_F(AdvHttpTest, HeadersAcceptTypesBodyAndAgentAsSent) {
    std::string accept, custom, agent, body;
    Serve([&](httplib::Server& s) {
        s.Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
            accept = req.get_header_value("Accept");
            custom = req.get_header_value("X-Test");
            agent = req.get_header_value("User-Agent");
            body = req.get_header_value("Content-Length");
            res.set_content("ok", "text/plain");
        });
    });
    Http.SetRequestHeaders({"X-Test: one"});
    Http.SetAcceptTypes({"text/html", "", "image/png"});
    Http.SetText("abc");
    Get("/echo");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(custom, "one");
    EXPECT_EQ(accept, "text/html");
    EXPECT_EQ(body, "3");                   // a GET carries the body too
    EXPECT_EQ(agent, "Vandrell Larkspool"); // the server drops the trailing blanks

    std::vector<std::string> many;
    for (int i = 0; i < 150; ++i)
        many.push_back("t/" + std::to_string(i));
    Http.SetAcceptTypes(many);
    Http.SetUserAgent("Other Agent");
    Events.Complete = 0;
    Get("/echo");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(agent, "Other Agent");
    EXPECT_EQ(std::count(accept.begin(), accept.end(), ','), 99);
    EXPECT_NE(accept.find("t/99"), std::string::npos);
    EXPECT_EQ(accept.find("t/100"), std::string::npos);
}

TEST_F(AdvHttpTest, RefusedAuthenticationIsRetriedThenCancelled) {
    std::atomic<int> requests{0};
    Serve([&](httplib::Server& s) {
        s.Get("/locked", [&](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
        });
    });
    Http.OnNeedAuth = [&](TAdvHttp&) { ++Events.NeedAuth; };
    Get("/locked");
    ASSERT_TRUE(Finished());
    Settle();
    EXPECT_EQ(requests, 4);
    EXPECT_EQ(Events.NeedAuth, 4);
    EXPECT_EQ(Events.ErrorCode, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_EQ(Events.Complete, 0);

    requests = 0;
    Events.NeedAuth = 0;
    Events.Errors = 0;
    Http.AuthRetries = 0;
    Get("/locked");
    ASSERT_TRUE(Finished());
    Settle();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(Events.NeedAuth, 1);
}

TEST_F(AdvHttpTest, CredentialsGivenByTheHandlerAnswerTheChallenge) {
    Serve([&](httplib::Server& s) {
        s.Get("/locked", [&](const httplib::Request& req, httplib::Response& res) {
            // "ann:secret"
            if (req.get_header_value("Authorization") == "Basic YW5uOnNlY3JldA==") {
                res.set_content("welcome", "text/plain");
                return;
            }
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
        });
    });
    Http.OnNeedAuth = [&](TAdvHttp& h) {
        ++Events.NeedAuth;
        h.SetUserName("ann");
        h.SetPassword("secret");
    };
    Get("/locked");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Events.Complete, 1);
    EXPECT_EQ(Events.NeedAuth, 1);
    EXPECT_EQ(Http.Text(), "welcome");
}

TEST_F(AdvHttpTest, CancelledDialogEndsTheRequest) {
    std::atomic<int> requests{0};
    Serve([&](httplib::Server& s) {
        s.Get("/locked", [&](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
        });
    });
    Http.DefaultUi = true; // no prompt is registered: the dialog answers cancelled
    Get("/locked");
    ASSERT_TRUE(Finished());
    Settle();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(Events.ErrorCode, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_EQ(Events.Complete, 0);
}

TEST_F(AdvHttpTest, ProxyRefusalIsRetriedThenCancelled) {
    std::atomic<int> requests{0};
    Serve([&](httplib::Server& s) {
        s.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = 407;
            res.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
        });
    });
    Http.SetProxy("127.0.0.1:" + std::to_string(Web->Port()));
    Http.OnNeedProxyAuth = [&](TAdvHttp&) { ++Events.NeedProxyAuth; };
    Http.SetURL("http://site.test/page.htm");
    ASSERT_TRUE(Http.Execute(false));
    ASSERT_TRUE(Finished());
    Settle();
    EXPECT_EQ(requests, 4);
    EXPECT_EQ(Events.NeedProxyAuth, 4);
    EXPECT_EQ(Events.ErrorCode, ERROR_INTERNET_OPERATION_CANCELLED);
}

TEST_F(AdvHttpTest, RedirectIsReportedWhileUrlStays) {
    Serve([&](httplib::Server& s) {
        s.Get("/old", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(Web->Url("/new"));
        });
        s.Get("/new", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("moved here", "text/plain");
        });
    });
    Get("/old");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Events.Redirects, 1);
    EXPECT_EQ(Events.Redirect, Web->Url("/new"));
    EXPECT_EQ(Http.URL(), Web->Url("/old"));
    EXPECT_EQ(Http.Text(), "moved here");
}

TEST_F(AdvHttpTest, RefusedConnectionIsAnErrorWithoutCompletion) {
    Http.SetURL("http://127.0.0.1:" + std::to_string(check::UnusedPort()) + "/x");
    EXPECT_TRUE(Http.Execute(false));
    ASSERT_TRUE(Finished());
    Settle();
    EXPECT_EQ(Events.ErrorCode, ERROR_INTERNET_CANNOT_CONNECT);
    EXPECT_EQ(Events.Complete, 0);
}

TEST_F(AdvHttpTest, AbortMidBodyStopsEventsAndTheNextRequestRuns) {
    // The server's threads may outlive this test's frame: share the flag.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    Serve([&](httplib::Server& s) {
        s.Get("/slow", [release](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [release](size_t offset, httplib::DataSink& sink) {
                    if (offset > 0)
                        while (!*release)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    sink.write(std::string(1000, 'a').data(), 1000);
                    if (offset > 0)
                        sink.done();
                    return true;
                });
        });
        s.Get("/quick", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("quick", "text/plain");
        });
    });
    Http.OnDataAvailable = [&](TAdvHttp&) { ++Events.Data; };
    Get("/slow");
    ASSERT_TRUE(WaitFor([&] { return Events.Data > 0; }));
    Http.Abort();
    Http.Abort(); // twice is harmless
    *release = true;
    Get("/quick");
    ASSERT_TRUE(Finished());
    Settle();
    EXPECT_EQ(Events.Complete, 1);
    EXPECT_EQ(Http.Text(), "quick");
    EXPECT_EQ(Events.Errors, 0);
}

TEST_F(AdvHttpTest, HandlerExceptionReachesTheWorkerAndEndsTheRead) {
    const std::string big(2 * 1024 * 1024, 'b');
    Serve([&](httplib::Server& s) {
        s.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(big, "application/octet-stream");
        });
    });
    Http.OnDataAvailable = [](TAdvHttp&) { throw std::runtime_error("stop reading"); };
    Get("/big");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Events.Complete, 1);
    EXPECT_LT(Http.ResponseStream.size(), big.size());
}

TEST_F(AdvHttpTest, ExecuteFromTheCompletionHandlerRunsTheNextRequest) {
    int served = 0;
    Serve([&](httplib::Server& s) {
        s.Get("/n", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::to_string(++served), "text/plain");
        });
    });
    std::vector<std::string> bodies;
    Http.OnRequestComplete = [&](TAdvHttp& h) {
        bodies.push_back(h.Text());
        ++Events.Complete;
        if (bodies.size() < 3)
            h.Execute(false);
    };
    Get("/n");
    ASSERT_TRUE(WaitFor([&] { return Events.Complete == 3; }));
    EXPECT_EQ(bodies, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(AdvHttpTest, DestructionDuringARequestDeliversNothing) {
    const auto release = std::make_shared<std::atomic<bool>>(false);
    Serve([&](httplib::Server& s) {
        // Not a text type: the server would hold the byte back to compress it.
        s.Get("/stall", [release](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [release](size_t, httplib::DataSink& sink) {
                    sink.write("x", 1);
                    while (!*release)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    sink.done();
                    return true;
                });
        });
    });
    std::atomic<int> events{0};
    {
        TAdvHttp http;
        http.DefaultUi = false;
        http.OnDataAvailable = [&](TAdvHttp&) { ++events; };
        http.OnRequestComplete = [&](TAdvHttp&) { events += 100; };
        http.SetURL(Web->Url("/stall"));
        http.Execute(false);
        ASSERT_TRUE(WaitFor([&] { return events > 0; }));
    }
    const int seen = events;
    *release = true;
    Settle();
    EXPECT_EQ(events, seen);
    EXPECT_LT(seen, 100);
}
