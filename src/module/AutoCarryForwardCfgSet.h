#pragma once
// The rule editor's entry operations (the dialog class is declared further below by its unit).
#include <QString>
#include <QVariant>

// NodeID of a rule: QVariantList{account-set code (text), rule id (integer)}.
bool AddCFDetail(const QString& fundId, QVariant& nodeId);
bool CopyCFDetail(const QVariant& nodeId, QVariant& newNodeId);
bool EditCFDetail(const QVariant& nodeId);
bool ViewCFDetail(const QVariant& nodeId);
