// Fuzz target: column specification texts on a list frame's grid column, then the grid painted.
// The column keeps a place among the grid's columns and the grid keeps its columns.
#include "common/Base_ListFrame.h"
#include "fuzz_check.h"
#include <cfui/Grid.h>

#include <QApplication>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Left alive to the end of the process: Qt tears down its own state at exit.
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString spec = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    TBaseListFrame frame;
    frame.resize(320, 120);
    frame.FindColumn(QStringLiteral("L_BH"), true);
    TColumnEh* column = frame.FindColumn(QStringLiteral("VC_ZY"), true);
    frame.FindColumn(QStringLiteral("L_ZTBH"), true);
    frame.ApplyColumnSpec(column, spec);
    CF_FUZZ_CHECK(frame.DBGridEh1->columns().count() == 3, spec);
    CF_FUZZ_CHECK(column->index() >= 0 && column->index() < 3, spec);
    frame.grab();
    return 0;
}
