#pragma once
// The rule list's copy pre-check: the list's action asks for target account sets, the server checks every
// ticked rule against every target, and the pre-check window shows the pairs and copies the ready ones.
// The list's part is TFrameCF_List::actPrecheckExecute and DoPrecheckFunds (CopyPrecheck.cpp).
#include <QString>

// The action's caption and the title of its messages.
inline const QString kPrecheckTitle = QStringLiteral("复制预检");
