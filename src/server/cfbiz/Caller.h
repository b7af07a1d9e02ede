#pragma once
// Where a command's business calls go: the database of --db opened here, or the business server of --server
// signed in as --user. Commands call through it and never care which; the rights are the server's either way.
#include "Command.h"

#include <QByteArrayView>
#include <functional>
#include <memory>

namespace cfbiz {

class Caller {
public:
    virtual ~Caller() = default;
    // A business method as the user: result (negative = refused or failed), message and data. *channelFailed
    // (when given) tells a failed connection from the method's own answer.
    virtual int call(const QString& method, const QString& document, QString& data, QString& message,
                     bool* channelFailed = nullptr) = 0;
    // The same with the data (UTF-8) handed to sink piece by piece as it comes, never held whole; a sink answering
    // false stops the call. Pieces of a call that fails are no answer.
    using Sink = std::function<bool(QByteArrayView piece)>;
    virtual int callStreamed(const QString& method, const QString& document, const Sink& sink, QString& message,
                             bool* channelFailed = nullptr) = 0;
};

// The caller of --db or --server (signed in with the password of CFBIZ_PASSWORD or asked without echo).
// Null with the reason printed and *exitCode set: 2 for a usage error, 1 when the database or the sign-in fails.
std::unique_ptr<Caller> openCaller(const Options& o, int* exitCode);

} // namespace cfbiz
