#pragma once
// The grid colours the host publishes for its modules: read from the [GridColors] section of its
// settings file, kept in the class library's encoding (0x00BBGGRR).
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace cfhost {

// "#RRGGBB", or the encoded number in decimal or "0x" hexadecimal; false for anything else.
bool ParseColour(const QString& text, uint32_t* out);

struct TGridColour {
    const char* key; // key in [GridColors]
    int offset;      // byte offset in the shared settings block
    uint32_t value;
};

// The four colours, each as configured or its default; a value not understood keeps the default
// and adds a sentence to *warnings (when given).
QList<TGridColour> ReadGridColours(const QString& iniPath, QStringList* warnings = nullptr);

} // namespace cfhost
