// The socket transport through an http proxy started by the test: what the
// proxy is asked, what reaches the server behind it, no_proxy, refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "common/text.h"
#include "http/generic_http_client.h"
#include "net/posix/proxy_tunnel.h"
#include "support/loopback_proxy.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace parlex {
namespace {

using test::LoopbackProxy;
using test::LoopbackServer;
using test::ProxyEnvironment;
using test::ScriptedReply;

// The first bytes of text, as many as expected has, for a readable mismatch.
std::string Start(const std::string& text, const std::string& expected) {
  return text.substr(0, expected.size());
}

std::u16string Url(const std::string& host, uint16_t port, const std::string& path) {
  return FromUtf8("http://" + host + ":" + std::to_string(port) + path);
}

// "origin.test" is known only to the proxy, which sends everything to the
// loopback server: a request that arrives went through the proxy.
TEST(SocketProxy, HttpGoesToTheProxyWithTheWholeAddress) {
  LoopbackServer server(
      std::vector<ScriptedReply>{ScriptedReply::Text("via proxy"), ScriptedReply::Text("posted")});
  ASSERT_TRUE(server.Start());
  LoopbackProxy proxy(LoopbackProxy::Mode::kForward, server.Port());
  ASSERT_TRUE(proxy.Start());
  ProxyEnvironment env({{"http_proxy", "http://agent:s3cret@127.0.0.1:" + std::to_string(proxy.Port())},
                        {"HTTPS_PROXY", "http://unused.invalid:1"}});
  const std::string host = "origin.test:" + std::to_string(server.Port());

  GenericHTTPClient client(PlatformHttpSeams());
  client.SetTimeouts({2000, 2000});
  ASSERT_TRUE(client.Execute(Url("origin.test", server.Port(), "/get?x=1 y"), reqGet, u"OstrelAgent"));
  EXPECT_EQ(client.GetReplyText(), u"via proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0],
            "GET http://" + host + "/get?x=1%20y HTTP/1.0\r\nUser-Agent: OstrelAgent\r\nHost: " + host +
                "\r\nProxy-Authorization: Basic YWdlbnQ6czNjcmV0\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(Start(server.Received(0), "GET /get?x=1%20y HTTP/1.0\r\n"), "GET /get?x=1%20y HTTP/1.0\r\n");

  // A form post keeps its body on the way through.
  client.AddField(u"a", 1);
  client.AddField(u"b", 2);
  ASSERT_TRUE(client.Execute(Url("origin.test", server.Port(), "/post"), reqFormPost, u"A"));
  EXPECT_EQ(client.GetReplyText(), u"posted");
  ASSERT_EQ(proxy.Requests().size(), 2u);
  const std::string postLine = "POST http://" + host + "/post HTTP/1.0\r\nUser-Agent";
  EXPECT_EQ(Start(proxy.Requests()[1], postLine), postLine);
  const std::string posted = server.Received(1);
  EXPECT_EQ(Start(posted, "POST /post HTTP/1.0\r\nU"), "POST /post HTTP/1.0\r\nU");
  EXPECT_EQ(posted.substr(posted.size() - 28), "Content-Length: 7\r\n\r\na=1&b=2");
}

TEST(SocketProxy, NoProxyAndThisMachineGoDirect) {
  LoopbackServer server(
      std::vector<ScriptedReply>{ScriptedReply::Text("direct"), ScriptedReply::Text("proxied")});
  ASSERT_TRUE(server.Start());
  LoopbackProxy proxy(LoopbackProxy::Mode::kForward, server.Port());
  ASSERT_TRUE(proxy.Start());
  GenericHTTPClient client(PlatformHttpSeams());
  client.SetTimeouts({2000, 2000});
  {
    ProxyEnvironment env({{"http_proxy", proxy.Address()}, {"no_proxy", "intranet,.invalid"}});
    // Listed: looked up directly, where the name does not exist.
    EXPECT_FALSE(client.Execute(Url("origin.invalid", server.Port(), "/x"), reqGet, u"A"));
    // Loopback is never proxied.
    ASSERT_TRUE(client.Execute(Url("127.0.0.1", server.Port(), "/local"), reqGet, u"A"));
    EXPECT_EQ(client.GetReplyText(), u"direct");
    EXPECT_TRUE(proxy.Requests().empty());
  }
  // The same name without the list goes through the proxy.
  ProxyEnvironment env({{"HTTP_PROXY", proxy.Address()}, {"no_proxy", "intranet"}});
  ASSERT_TRUE(client.Execute(Url("origin.invalid", server.Port(), "/x"), reqGet, u"A"));
  EXPECT_EQ(client.GetReplyText(), u"proxied");
  ASSERT_EQ(proxy.Requests().size(), 1u);
}

TEST(SocketProxy, ProxyThatFailsFailsTheRequestWithinTheBounds) {
  LoopbackProxy closing(LoopbackProxy::Mode::kClose);
  ASSERT_TRUE(closing.Start());
  LoopbackServer silent(ScriptedReply::Never());  // a proxy that never answers
  ASSERT_TRUE(silent.Start());
  GenericHTTPClient client(PlatformHttpSeams());
  client.SetTimeouts({1000, 300});
  {
    ProxyEnvironment env({{"http_proxy", closing.Address()}});
    EXPECT_FALSE(client.Execute(Url("origin.test", 80, "/x"), reqGet, u"A"));
    EXPECT_EQ(client.LastError(), static_cast<uint32_t>(ECONNRESET));
    EXPECT_EQ(closing.Requests().size(), 1u);
  }
  {
    ProxyEnvironment env({{"http_proxy", "127.0.0.1:" + std::to_string(silent.Port())}});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Execute(Url("origin.test", 80, "/x"), reqGet, u"A"));
    EXPECT_EQ(client.LastError(), static_cast<uint32_t>(ETIMEDOUT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Start(silent.Received(0), "GET http://origin.test/x HTTP/1.0"),
              "GET http://origin.test/x HTTP/1.0");
  }
  {
    // A proxy this program cannot speak to: nothing leaves at all.
    ProxyEnvironment env({{"http_proxy", "socks5://127.0.0.1:" + std::to_string(closing.Port())}});
    EXPECT_FALSE(client.Execute(Url("origin.test", 80, "/x"), reqGet, u"A"));
    EXPECT_EQ(client.LastError(), static_cast<uint32_t>(EINVAL));
    EXPECT_EQ(closing.Requests().size(), 1u);
  }
}

// https through CONNECT: the proxy sees the tunnel's address and only
// encrypted bytes; the certificate is checked against the real server's name.
TEST(SocketProxy, HttpsThroughATunnel) {
  test::TempDir dir{"proxy_https"};
  test::TestCa ca{dir.Path(), "ProxyTestCA"};
  ASSERT_TRUE(dir.Ok() && ca.Ok());
  auto origin = ca.Issue("origin", "DNS:origin.test", 1);
  auto other = ca.Issue("other", "DNS:other.test", 1);
  ASSERT_TRUE(origin && other);
  LoopbackServer server(ScriptedReply::Text("private reply"));
  LoopbackServer impostor(ScriptedReply::Text("never read"));
  ASSERT_TRUE(server.UseTls(origin->certFile, origin->keyFile) && server.Start());
  ASSERT_TRUE(impostor.UseTls(other->certFile, other->keyFile) && impostor.Start());
  LoopbackProxy proxy(LoopbackProxy::Mode::kForward, server.Port());
  LoopbackProxy wrongWay(LoopbackProxy::Mode::kForward, impostor.Port());
  LoopbackProxy refusing(LoopbackProxy::Mode::kRefuse);
  ASSERT_TRUE(proxy.Start() && wrongWay.Start() && refusing.Start());
  const std::string target = "origin.test:" + std::to_string(server.Port());
  const std::u16string url = FromUtf8("https://" + target + "/secret?k=v");
  GenericHTTPClient client(PlatformHttpSeams());
  client.SetTimeouts({2000, 2000});
  {
    ProxyEnvironment env({{"https_proxy", "http://u:p@127.0.0.1:" + std::to_string(proxy.Port())},
                          {"http_proxy", "http://unused.invalid:1"},
                          {"SSL_CERT_FILE", ca.CertFile()}});
    ASSERT_TRUE(client.Execute(url, reqGet, u"A"));
    EXPECT_EQ(client.GetReplyText(), u"private reply");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0], "CONNECT " + target + " HTTP/1.0\r\nHost: " + target +
                                       "\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
    const std::string request = "GET /secret?k=v HTTP/1.0\r\n";
    EXPECT_EQ(Start(server.Received(0), request), request);
    EXPECT_FALSE(proxy.TunnelledFromClient().empty());
    EXPECT_EQ(proxy.TunnelledFromClient().find("secret"), std::string::npos);
  }
  {
    // A tunnel to a server whose certificate is for another name.
    ProxyEnvironment env({{"https_proxy", wrongWay.Address()}, {"SSL_CERT_FILE", ca.CertFile()}});
    EXPECT_FALSE(client.Execute(url, reqGet, u"A"));
    EXPECT_EQ(wrongWay.Requests().size(), 1u);
    EXPECT_EQ(impostor.Requests().size(), 0u);
  }
  {
    ProxyEnvironment env({{"https_proxy", refusing.Address()}, {"SSL_CERT_FILE", ca.CertFile()}});
    EXPECT_FALSE(client.Execute(url, reqGet, u"A"));
    EXPECT_EQ(client.LastError(), static_cast<uint32_t>(ECONNREFUSED));
    EXPECT_EQ(refusing.Requests().size(), 1u);
  }
  EXPECT_EQ(server.Connections(), 1u);
}

// The CONNECT tunnel that https through a proxy is built on.
TEST(ProxyTunnel, BytesPassBothWaysOnce2xx) {
  LoopbackServer server(ScriptedReply::Text("through the tunnel"));
  ASSERT_TRUE(server.Start());
  LoopbackProxy proxy(LoopbackProxy::Mode::kForward, server.Port());
  ASSERT_TRUE(proxy.Start());
  ProxyServer settings{"127.0.0.1", proxy.Port(), "Basic dTpw"};
  posix::TcpStream stream;
  int error = 0;
  std::string reason;
  ASSERT_TRUE(posix::OpenProxyTunnel(stream, settings, "origin.test", 443, 2000, &error, &reason)) << reason;
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(
      proxy.Requests()[0],
      "CONNECT origin.test:443 HTTP/1.0\r\nHost: origin.test:443\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
  const std::string hello = "GET /t HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(stream.SendAll(hello.data(), hello.size(), 2000));
  std::string reply;
  char buffer[512];
  for (ptrdiff_t n; (n = stream.Receive(buffer, sizeof buffer, 2000)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(reply.substr(reply.size() - 18), "through the tunnel");
  EXPECT_EQ(server.Received(0), hello);
  EXPECT_EQ(proxy.TunnelledFromClient(), hello);
}

TEST(ProxyTunnel, RefusedClosedOrSilentProxies) {
  LoopbackProxy refusing(LoopbackProxy::Mode::kRefuse);
  LoopbackProxy closing(LoopbackProxy::Mode::kClose);
  LoopbackServer silent(ScriptedReply::Never());
  ASSERT_TRUE(refusing.Start());
  ASSERT_TRUE(closing.Start());
  ASSERT_TRUE(silent.Start());
  posix::TcpStream stream;
  int error = 0;
  std::string reason;
  EXPECT_FALSE(posix::OpenProxyTunnel(stream, {"127.0.0.1", refusing.Port(), ""}, "fd00::7", 8443, 2000,
                                      &error, &reason));
  EXPECT_EQ(Start(refusing.Requests().at(0), "CONNECT [fd00::7]:8443 HTTP/1.0\r\nHo"),
            "CONNECT [fd00::7]:8443 HTTP/1.0\r\nHo");
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_NE(reason.find("403 Forbidden"), std::string::npos) << reason;
  EXPECT_FALSE(stream.IsOpen());

  EXPECT_FALSE(
      posix::OpenProxyTunnel(stream, {"127.0.0.1", closing.Port(), ""}, "h", 443, 2000, &error, &reason));
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_NE(reason.find("closed"), std::string::npos) << reason;

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      posix::OpenProxyTunnel(stream, {"127.0.0.1", silent.Port(), ""}, "h", 443, 300, &error, &reason));
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace parlex
