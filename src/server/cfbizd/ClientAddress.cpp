/*
 * Decides under which address a call is logged and its sign-in failures are counted. resolve gets
 * the host out of the gRPC peer name with peerHost, and only if that host lies in a net stored by
 * parse does it go through the forwarded addresses. throttleKey then turns the chosen address into
 * the counting key. IPv4-mapped addresses are unwrapped on all these paths, so a client has the
 * same key whichever way it came. parse changes the nets without a lock, so it must not run beside
 * resolve.
 */
#include "ClientAddress.h"

#include <QRegularExpression>
#include <string_view>

namespace cfbizd {

namespace {

// IPv4 clients of a server listening on [::] arrive as ::ffff:a.b.c.d.
QHostAddress plain(const QHostAddress& a)
{
    bool mapped = false;
    // An IPv4 address skips the conversion, so mapped stays false and it is returned as it came.
    const quint32 v4 = a.protocol() == QAbstractSocket::IPv6Protocol ? a.toIPv4Address(&mapped) : 0;
    return mapped ? QHostAddress(v4) : a;
}

// One entry of a forwarded list: "1.2.3.4", "1.2.3.4:5678", "2001:db8::1", "[2001:db8::1]:5678".
QHostAddress forwardedHost(QString entry)
{
    entry = entry.trimmed();
    static const QRegularExpression bracketed(QStringLiteral("^\\[([0-9A-Fa-f:.]+)\\](?::\\d+)?$"));
    static const QRegularExpression v4port(QStringLiteral("^([0-9.]+):\\d+$"));
    if (const auto m = bracketed.match(entry); m.hasMatch())
        entry = m.captured(1);
    else if (const auto p = v4port.match(entry); p.hasMatch())
        entry = p.captured(1);
    QHostAddress a;
    if (!a.setAddress(entry))
        return {};
    return plain(a);
}

} // namespace

bool TrustedProxies::parse(const QString& list, QString* error)
{
    // All or nothing: the old nets go first, and one bad entry empties the list again, so a failed
    // parse leaves nobody trusted.
    m_nets.clear();
    for (const QString& raw : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString item = raw.trimmed();
        QPair<QHostAddress, int> net = QHostAddress::parseSubnet(item);
        if (net.first.isNull()) {
            if (error)
                *error = QStringLiteral("--trusted-proxy 的地址段“%1”不正确（应为如 10.0.0.0/8 或 ::1/128）")
                             .arg(item.left(64));
            m_nets.clear();
            return false;
        }
        m_nets.append(net);
    }
    // Reached with an empty list or one of commas only, as empty parts are skipped above.
    if (m_nets.isEmpty()) {
        if (error)
            *error = QStringLiteral("--trusted-proxy 需要至少一个地址段");
        return false;
    }
    return true;
}

bool TrustedProxies::contains(const QHostAddress& address) const
{
    if (address.isNull())
        return false;
    const QHostAddress a = plain(address);
    for (const auto& net : m_nets) {
        if (a.isInSubnet(net))
            return true;
    }
    return false;
}

QHostAddress peerHost(const std::string& peer)
{
    // "ipv4:1.2.3.4:port" or "ipv6:[addr]:port"; read by hand, as every call asks.
    std::string_view p(peer);
    if (!p.starts_with("ipv4:") && !p.starts_with("ipv6:"))
        return {};
    // Both prefixes are five characters long.
    p.remove_prefix(5);
    // The last colon is the one before the port, also for IPv6: "[::1]:5000" splits into "[::1]"
    // and "5000".
    const size_t colon = p.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == p.size() ||
        p.find_first_not_of("0123456789", colon + 1) != std::string_view::npos)
        return {};
    std::string_view host = p.substr(0, colon);
    if (host.starts_with('[')) {
        if (host.size() < 3 || !host.ends_with(']') || host.find(']') != host.size() - 1)
            return {};
        host = host.substr(1, host.size() - 2);
    } else if (host.empty() || host.find_first_not_of("0123456789.") != std::string_view::npos) {
        return {};
    }
    QHostAddress a(QString::fromLatin1(host.data(), qsizetype(host.size())));
    return plain(a);
}

QString throttleKey(const QHostAddress& address)
{
    const QHostAddress a = plain(address);
    if (a.protocol() == QAbstractSocket::IPv4Protocol)
        return QStringLiteral("ipv4:") + a.toString();
    // One site is given a /64 and may use any address in it: counted as one.
    Q_IPV6ADDR bytes = a.toIPv6Address();
    // Clears the lower 64 bits: 2001:db8:1:2:a:b:c:d is counted as "ipv6:2001:db8:1:2::/64".
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QStringLiteral("ipv6:") + QHostAddress(bytes).toString() + QStringLiteral("/64");
}

ClientAddress TrustedProxies::resolve(const std::string& peer, const QStringList& forwarded) const
{
    ClientAddress out;
    out.peer = QString::fromUtf8(peer.data(), qsizetype(peer.size()));
    const QHostAddress direct = peerHost(peer);
    if (direct.isNull()) {
        out.throttle = out.peer; // unix socket: the machine itself
        return out;
    }
    out.throttle = throttleKey(direct);
    if (!contains(direct) || forwarded.isEmpty())
        return out;
    QStringList hops;
    // Repeated headers are joined in the order they came, so the nearest hop is the last entry.
    for (const QString& header : forwarded)
        hops += header.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // From the nearest hop outwards: every trusted balancer appended the address it saw.
    QHostAddress client = direct;
    for (qsizetype i = hops.size() - 1; i >= 0; --i) {
        const QHostAddress hop = forwardedHost(hops[i]);
        if (hop.isNull())
            break; // garbage a trusted hop passed on: the hop itself is the client we know
        client = hop;
        if (!contains(hop))
            break;
    }
    if (client == direct)
        return out;
    // Must come before out.peer is overwritten below: until then it holds the balancer's name.
    out.via = out.peer;
    out.throttle = throttleKey(client);
    out.peer = client.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("ipv6:[%1]").arg(client.toString())
                                                                  : QStringLiteral("ipv4:") + client.toString();
    return out;
}

} // namespace cfbizd
