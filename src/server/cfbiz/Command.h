#pragma once
// cfbiz commands: each area's commands live in a file of their own and are listed once in main.cpp.
#include <QString>
#include <QStringList>
#include <cstdio>

namespace cfserver {
class BusinessServer;
}

namespace cfbiz {

// Options every command may use; args holds the command's own words and flags, the command name first.
struct Options {
    QString db;            // --db URL: the database, opened directly
    QString user;          // --user NAME
    QString server;        // --server HOST:PORT: a business server over the network
    QString ca;            // --ca FILE: the server's certificate authority
    bool insecure = false; // --insecure: plaintext to a server on this machine
    QString timeout;       // --timeout SECONDS: each call's deadline over the network
    bool json = false;
    QStringList args;
    // Whether business calls have somewhere to go (--db or --server).
    bool hasCaller() const { return !db.isEmpty() || !server.isEmpty(); }
};

struct Command {
    const char* name;
    const char* usage; // one or more lines, without the leading "cfbiz"
    int (*run)(Options& options);
    bool databaseOnly = false; // works on the database itself: no --server
};

void print(FILE* f, const QString& text);
// The end of a command that changed something: success on stdout and 0, or the error on stderr and 1.
int outcome(bool ok, const QString& error, const QString& success);
// Prints the usage of every command; returns the exit code for a usage error.
int usage();

// Value of "--name VALUE" in args (removed from args); empty when absent.
QString takeOption(QStringList& args, const QString& name);
// One line of in, without its line end.
QString readLine(FILE* in);
// A line typed on the terminal without echo. Echo goes off before the prompt shows, so nothing typed
// ahead is lost or shown.
QString askHidden(const QString& prompt);

// Whether "--name" is in args (removed from args).
bool takeFlag(QStringList& args, const QString& name);

// Opens the database of --db; false with the reason printed.
bool openServer(const Options& o, cfserver::BusinessServer& server);
// The exit code of a database-only command given --server, after saying why.
int refuseServer(const QString& command);

int runInit(Options& o);
int runCall(Options& o);
int runHistory(Options& o);
int runImport(Options& o); // ImportCommand.cpp
int runUser(Options& o);
int runGrant(Options& o);
int runCheck(Options& o); // CheckCommand.cpp
int runCalendar(Options& o);
int runBook(Options& o); // BookCommand.cpp
int runDict(Options& o);
int runSubjects(Options& o); // SubjectsCommand.cpp
int runMethods(Options& o);  // MethodsCommand.cpp
// What to add to a failed call's message: close names for an unknown method (message empty or the server's
// refusal of it), the parameters and an example for a missing parameter; empty when nothing helps.
QString callHint(const QString& method, const QString& message);
// Who the history names for a change made on the database itself: --user, else the system account.
QString actorOf(const Options& o);
int runBalances(Options& o); // PreviewCommand.cpp
int runPreview(Options& o);

} // namespace cfbiz
