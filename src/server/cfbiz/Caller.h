#pragma once
// Where a command's business calls go: the database of --db opened here, or the business server of --server
// signed in as --user. Commands call through it and never care which; the rights are the server's either way.
#include "Command.h"

#include <memory>

namespace cfbiz {

class Caller {
public:
    virtual ~Caller() = default;
    // A business method as the user: result (negative = refused or failed), message and data. *channelFailed
    // (when given) tells a failed connection from the method's own answer.
    virtual int call(const QString& method, const QString& document, QString& data, QString& message,
                     bool* channelFailed = nullptr) = 0;
};

// The caller of --db or --server (signed in with the password of CFBIZ_PASSWORD or asked without echo).
// Null with the reason printed and *exitCode set: 2 for a usage error, 1 when the database or the sign-in fails.
std::unique_ptr<Caller> openCaller(const Options& o, int* exitCode);

} // namespace cfbiz
