// The client's address as cfbizd reads it from gRPC's peer name and, behind a trusted balancer, X-Forwarded-For.
#include "ClientAddress.h"

#include <gtest/gtest.h>

using namespace cfbizd;

// Each row runs one peer name through peerHost and through a TrustedProxies that was given no
// ranges. An empty throttle marks a name without a usable host: peerHost must then be null and the
// whole peer name becomes the key.
TEST(ClientAddress, PeerNamesGiveTheirHostOrNoneAndTheThrottleKey)
{
    const struct {
        const char* peer;
        const char* throttle; // empty: no host (the peer itself is the key)
    } cases[] = {
        {"ipv4:10.1.2.3:51234", "ipv4:10.1.2.3"},
        {"ipv6:[::1]:5000", "ipv6:::/64"},
        {"ipv6:[2001:db8:1:2:3:4:5:6]:443", "ipv6:2001:db8:1:2::/64"},
        {"ipv6:[::ffff:127.0.0.1]:7", "ipv4:127.0.0.1"},
        {"unix:/tmp/socket", ""},
        {"ipv4:10.1.2.3", ""},
        {"ipv4:10.1.2.3:", ""},
        {"ipv4:10.1.2.3:12a", ""},
        {"ipv6:[::1:5000", ""},
        {"ipv6:[]:5000", ""},
        {"ipv6:[::1]]:5000", ""},
        {"ipv4:host.example:80", ""},
        {"ipv4::80", ""},
        {"tcp:10.1.2.3:80", ""},
    };
    const TrustedProxies none;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        const QHostAddress host = peerHost(c.peer);
        EXPECT_EQ(host.isNull(), *c.throttle == 0);
        const ClientAddress a = none.resolve(c.peer, {});
        EXPECT_EQ(a.peer, QString::fromLatin1(c.peer));
        EXPECT_EQ(a.throttle, *c.throttle ? QString::fromLatin1(c.throttle) : QString::fromLatin1(c.peer));
        EXPECT_TRUE(a.via.isEmpty());
    }
}

TEST(ClientAddress, OnlyATrustedPeerNamesTheClient)
{
    TrustedProxies proxies;
    ASSERT_TRUE(proxies.parse(QStringLiteral("10.0.0.0/8"), nullptr));
    const ClientAddress forwarded = proxies.resolve("ipv4:10.9.9.9:4000", {QStringLiteral("192.0.2.7, 10.1.1.1")});
    EXPECT_EQ(forwarded.peer, QStringLiteral("ipv4:192.0.2.7"));
    EXPECT_EQ(forwarded.via, QStringLiteral("ipv4:10.9.9.9:4000"));
    EXPECT_EQ(forwarded.throttle, QStringLiteral("ipv4:192.0.2.7"));
    const ClientAddress direct = proxies.resolve("ipv4:192.0.2.8:4000", {QStringLiteral("192.0.2.7")});
    EXPECT_EQ(direct.peer, QStringLiteral("ipv4:192.0.2.8:4000"));
    EXPECT_TRUE(direct.via.isEmpty());
}
