#pragma once
// What an administrator needs to call a business method by hand: its parameters, who may call it and a
// document that works on the demo data. A test holds it to the registry, so that no method is left out.
#include <cfserver/cfserver_export.h>

#include <QList>
#include <QString>
#include <QStringList>

namespace cfserver {

struct MethodInfo {
    QString name;
    QString purpose;    // one line
    QStringList params; // "FundID", "[ItemID]" for an optional one
    QString who;        // who may call it
    QString example;    // a parameter document
};

// Every business method, by name.
CFSERVER_EXPORT const QList<MethodInfo>& methodCatalogue();
// Null when the catalogue does not know the method.
CFSERVER_EXPORT const MethodInfo* findMethod(const QString& name);
// Known names close to name (ignoring case: one containing the other, or a few letters apart), closest first.
CFSERVER_EXPORT QStringList closeMethodNames(const QString& name, int max = 5);

} // namespace cfserver
