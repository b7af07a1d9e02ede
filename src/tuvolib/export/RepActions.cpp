// The base of the report actions and what the export and the print share.
#include "RepCommon.h"
#include <tuvolib/RepActions.h>

#include <cfdata/cfvariant.h>
#include <cfui/Grid.h>
#include <cfui/Images.h>
#include <tuvolib/BusinessService.h>
#include <vqlib/vqMsgBox.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

namespace cfrep {

// Climbs the parent chain from o to the first widget and returns its top-level window, so a
// non-widget such as an action gets the window of what owns it. A null o, or a chain without
// widgets, falls back to the active window, which may be null.
QWidget* parentWindowOf(QObject* o)
{
    for (; o; o = o->parent())
        if (o->isWidgetType())
            return static_cast<QWidget*>(o)->window();
    return QApplication::activeWindow();
}

QList<TColumnEh*> exportColumns(TDBGridEh* g)
{
    QList<TColumnEh*> r;
    for (auto* c : g->columns().visibleColumns())
        if (c->fieldIndex() >= 0)
            r.append(c);
    return r;
}

bool scripted()
{
    // One variable is enough, and one that is set but empty counts as not set.
    return !qEnvironmentVariableIsEmpty("CF_EXPORT_DIR") || !qEnvironmentVariableIsEmpty("CF_PRINT_PDF");
}

bool hasRealDisplay()
{
    const QString p = QGuiApplication::platformName();
    return !(p == QLatin1String("offscreen") || p == QLatin1String("minimal") || p.isEmpty());
}

void reportError(const QString& error, const QString& title)
{
    if (error.isEmpty())
        return;
    if (scripted() || !hasRealDisplay())
        qWarning("%s: %s", qUtf8Printable(title), qUtf8Printable(error));
    else
        vqMsgBox(error, title, vqmb::IconExclamation);
}

QString partFileOf(const QString& fileName)
{
    const QFileInfo target(fileName);
    // For "/data/a.xlsx" this gives "/data/.~a.xlsx.part"; staying in the target's folder lets the
    // later rename work without crossing file systems.
    QString part = target.absolutePath() + QStringLiteral("/.~") + target.fileName() + QStringLiteral(".part");
    QFile::remove(part);
    return part;
}

bool replaceByPart(const QString& part, const QString& fileName, QString& error)
{
    // QFile::rename does not overwrite, so an existing target has to go first. If it cannot be
    // removed, it stays and the part file is dropped.
    if (QFile::exists(fileName) && !QFile::remove(fileName)) {
        QFile::remove(part);
        error = QStringLiteral("文件正在使用，无法覆盖：") + fileName;
        return false;
    }
    if (!QFile::rename(part, fileName)) {
        QFile::remove(part);
        error = QStringLiteral("无法写入文件：") + fileName;
        return false;
    }
    return true;
}

} // namespace cfrep

using namespace cfrep;

// ---------------------------------------------------------------- TRepExportAction

TRepExportAction::TRepExportAction(QObject* owner) : TAction(owner)
{
    // The results of the last run are cleared first, so what is read after finished() belongs to
    // this run, whether it succeeded, failed or was cancelled.
    setOnExecute([this](TAction*) {
        m_error.clear();
        m_outcome.clear();
        m_cancelled = false;
        run();
        emit finished();
    });
}

TRepExportAction::~TRepExportAction() = default;

void TRepExportAction::setSource(QObject* source)
{
    m_source = source;
}

TDBGridEh* TRepExportAction::sourceGrid() const
{
    if (!m_source)
        return nullptr;
    // The source may be the grid itself or an object that holds one among its descendants.
    if (auto* g = qobject_cast<TDBGridEh*>(m_source.data()))
        return g;
    return m_source->findChild<TDBGridEh*>();
}

void TRepExportAction::run() {}
