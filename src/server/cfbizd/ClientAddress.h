#pragma once
// Who is calling, as far as the network tells: the peer itself, or, for a peer that is a trusted balancer, the
// address it forwarded. Sign-in failures are counted per client (IPv6 per /64, what one site is given).
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <string>

namespace cfbizd {

struct ClientAddress {
    QString peer;     // for the log: as gRPC names the peer ("ipv4:10.1.2.3:51234"), or the forwarded address
    QString via;      // the balancer's peer name when the address was forwarded, else empty
    QString throttle; // what sign-in failures are counted by: "ipv4:10.1.2.3", "ipv6:2001:db8:1:2::/64"
};

class TrustedProxies {
public:
    // "CIDR[,CIDR]" ("127.0.0.1/32,10.0.0.0/8,::1/128"; a bare address is one host); false with *error.
    bool parse(const QString& list, QString* error);
    bool isEmpty() const { return m_nets.isEmpty(); }
    bool contains(const QHostAddress& address) const;

    // peer as gRPC names it; forwarded the X-Forwarded-For values in the order they came. Only a trusted peer's
    // header counts: the client is the last address in it that is not itself trusted.
    ClientAddress resolve(const std::string& peer, const QStringList& forwarded) const;

private:
    QList<QPair<QHostAddress, int>> m_nets;
};

// The host part of a gRPC peer name, or a null address for a peer that has none (unix sockets).
QHostAddress peerHost(const std::string& peer);
// "ipv4:a.b.c.d"; IPv6 as its /64; IPv4-mapped IPv6 as IPv4.
QString throttleKey(const QHostAddress& address);

} // namespace cfbizd
