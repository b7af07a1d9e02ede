/*
 * Gives the module its ways into the host: exported functions looked up by name at the time of
 * use, business calls sent through BussinessMethod, and one shared memory block with the host's
 * settings. A business call goes through CallBusinessGbk or CallBusinessWide; a negative result is
 * handed to ShowCallFailure, otherwise AnswerFirstRow turns the answer into a recordset, and
 * ReadAccountParam shows that whole path. The shared block is a single object for the process.
 * Until AttachSharedSettings has run, SharedSettingsValue returns 0 and SkinDialog leaves the form
 * alone.
 */
#include "common/vqPubUtils.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QUrl>
#include <cfdata/libloader.h>
#include <cfdata/sharedmem.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/HostLibApi.h>
#include <vqlib/vqMsgBox.h>
#include <vqlib/vqUtils.h>

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <stdexcept>

// From lightness 128 upwards the background counts as light and the colour passes through
// unchanged. On a dark one the lightness is mirrored and then limited: a tint of 230 becomes 25,
// one of 150 would become 105 but is held at 60, and a text colour of 100 would become 155 but is
// raised to 200.
QColor ForBackground(const QColor& forLight, const QColor& background)
{
    if (background.lightness() >= 128)
        return forLight;
    const int l = forLight.lightness();
    // fromHsl needs the HSL saturation; QColor::saturation() returns the HSV one, which would
    // shift the colour.
    const int s = forLight.hslSaturation();
    return QColor::fromHsl(forLight.hslHue(), s, l > 128 ? std::min(255 - l, 60) : std::max(255 - l, 200));
}

QColor ForBase(const QColor& forLight)
{
    return ForBackground(forLight, QGuiApplication::palette().color(QPalette::Base));
}

const TKeyValueNode SecurityTypes[16] = {
    {"1", "股票"},     {"2", "债券"},      {"3", "回购"},        {"4", "基金"},
    {"5", "权证"},     {"6", "股指期货"},  {"7", "商品期货"},    {"11", "理财产品"},
    {"10", "期权"},    {"14", "商品现货"}, {"15", "债券预发行"}, {"8", "外汇期货"},
    {"9", "国债期货"}, {"12", "股票期权"}, {"13", "指数期权"},   {"16", "个股期权"},
};

namespace {

cf::TSharedMemoryBlock& settingsBlock()
{
    // Built on first use and shared by the functions below, so attaching or releasing it affects
    // the whole module.
    static cf::TSharedMemoryBlock block;
    return block;
}

// The host's settings file: its executable with ".ini" in place of the extension.
QString hostSettingsFile()
{
    // completeBaseName drops just the last extension: "host.v2.exe" gives "host.v2.ini".
    const QFileInfo exe(cf::executablePath());
    return exe.absolutePath() + QLatin1Char('/') + exe.completeBaseName() + QStringLiteral(".ini");
}

} // namespace

int CallBusinessGbk(const QString& method, const QString& document, QVariant& data, QString& message)
{
    data = QVariant();
    message.clear();
    // Text GBK cannot carry is refused as these callers always saw it; the call itself goes as the text is,
    // without converting to GBK and straight back within the process.
    bool okName = false, okDoc = false;
    // The converted bytes are discarded; the two flags alone decide whether the call is sent.
    UnicodeToGbk(method, &okName);
    UnicodeToGbk(document, &okDoc);
    if (!okName || !okDoc) {
        message = QStringLiteral("业务方法[%1]的参数含有无法转换为GBK的字符").arg(method);
        return -1;
    }
    return BussinessMethod(method, document, data, message);
}

int CallBusinessWide(const QString& method, const QString& document, QVariant& data, QString& message)
{
    data = QVariant();
    message.clear();
    return BussinessMethod(method, document, data, message);
}

// The QVariant's type picks the overload: bytes go on as bytes, everything else as text. The
// outcome is read from the pointer, which starts out null.
TRecordsetPtr AnswerRecordset(const QVariant& data)
{
    TRecordsetPtr rs;
    if (data.typeId() == QMetaType::QByteArray)
        XmlToRecordSet(data.toByteArray(), rs);
    else
        XmlToRecordSet(data.toString(), rs);
    return rs;
}

// An answer that did not convert and one without rows both come back as null, so one test covers
// both before a caller reads a field.
TRecordsetPtr AnswerFirstRow(const QVariant& data)
{
    TRecordsetPtr rs = AnswerRecordset(data);
    if (!rs || rs->recordCount() == 0)
        return nullptr;
    rs->moveFirst();
    return rs;
}

// LastCallNotAnswered takes no argument and speaks of the latest call, so this has to run before
// another business call is made.
void ShowCallFailure(const QString& message, const QString& title, int flags)
{
    if (message.isEmpty())
        return;
    // A call never answered is no failure of the operation the title names.
    if (LastCallNotAnswered())
        vqMsgBox(message, QStringLiteral("重新登录"), 48);
    else
        vqMsgBox(message, title, flags);
}

// Returns the count reported by the library, without the added "all" row, or 0 when the function
// cannot be found.
int FillDictionary(const QString& name, QStringList* values, QStringList* items, const QVariant& prefix, bool addAll)
{
    auto fill = reinterpret_cast<TFillDictionaryToItems>(
        GetLibProcAddress(QStringLiteral("vqCommon.dll"), QStringLiteral("FillDictionaryToItems")));
    if (!fill)
        return 0;
    bool ok = false;
    QByteArray gbkName = UnicodeToGbk(name, &ok);
    if (!ok)
        gbkName = name.toUtf8();
    const int k = fill(gbkName.constData(), values, items);
    if (k > 0) {
        bool usePrefix = false;
        // Without a Boolean the name decides: the three account-set dictionaries get the code in
        // front, so value "12" with caption "A" is shown as "12_A".
        if (prefix.isNull() || prefix.typeId() != QMetaType::Bool)
            usePrefix = name == QStringLiteral("用户账套") || name == QStringLiteral("基金账套") ||
                        name == QStringLiteral("管理账套");
        else
            usePrefix = prefix.toBool();
        // Captions are rebuilt from both lists, so both must be there.
        if (usePrefix && values && items) {
            // The smallest of the count and both list sizes keeps the index inside both lists.
            const int n = qMin(k, qMin(int(values->size()), int(items->size())));
            for (int i = 0; i < n; ++i)
                (*items)[i] = (*values)[i] + QLatin1Char('_') + (*items)[i];
        }
        // A single entry gets no "all" row. This follows the prefix loop; done earlier, the added
        // row would itself become "0_<全部>".
        if (addAll && k > 1) {
            if (values)
                values->prepend(QStringLiteral("0"));
            if (items)
                items->prepend(QStringLiteral("<全部>"));
        }
    }
    return k;
}

int FillDictionary(const QString& name, QStringList* values, QStringList* items)
{
    return FillDictionary(name, values, items, QVariant(), false);
}

int FillDictionary(const QString& name, QStringList* values, QStringList* items, bool prefix)
{
    return FillDictionary(name, values, items, QVariant(prefix), false);
}

QDateTime GetServerDate()
{
    auto entry = reinterpret_cast<TGetDatabaseDate>(
        GetLibProcAddress(QStringLiteral("vqCommon.dll"), QStringLiteral("GetDatabaseDate")));
    if (!entry)
        return QDateTime::currentDateTime();
    QDateTime result;
    entry(&result);
    return result;
}

// The configured step is added to the server's day: with -1, 10 March becomes 9 March. The step
// starts at 0.
QDate GetAccountDate()
{
    int step = 0;
    ReadIniValue(hostSettingsFile(), QStringLiteral("SysInfo"), QStringLiteral("AccountDateStep"), step);
    return GetServerDate().date().addDays(step);
}

int ReadAccountParam(int fundId, const QString& name, const QString& defaultValue, QString& value)
{
    // The default stands when the call fails or the answer has no row. A row whose first field is
    // null gives an empty string instead.
    value = defaultValue;
    const QString doc = FormatDocument(QStringLiteral("<Param FundID=\"%s\" Param=\"%s\" Default=\"%s\" Desc=\"\"/>"),
                                       {QString::number(fundId), name.toUpper(), defaultValue});
    QVariant data;
    QString message;
    const int result = CallBusinessGbk(QStringLiteral("Get_Account_SysParam"), doc, data, message);
    if (result < 0) {
        ShowCallFailure(message, QStringLiteral("获取参数"), 48);
        return result;
    }
    TRecordsetPtr rs = AnswerFirstRow(data);
    if (rs && rs->fieldCount() > 0) {
        const QVariant v = rs->value(0);
        value = v.isNull() ? QString() : v.toString();
    }
    return result;
}

// The result code is dropped: after a failure the user has seen the message and the caller gets
// the default.
QString GetAccountParam(int fundId, const QString& name, const QString& defaultValue)
{
    QString v;
    ReadAccountParam(fundId, name, defaultValue, v);
    return v;
}

bool SelectFunds(QString& selection, const QString& title, int mode, const QString& bookType,
                 TSelectFundsEvent callback, void* context, bool flag)
{
    auto entry = reinterpret_cast<TSelectFundForm>(
        GetLibProcAddress(QStringLiteral("vqCommon.dll"), QStringLiteral("SelectFundForm")));
    if (!entry)
        return false;
    return entry(&selection, &title, mode, &bookType, callback, context, flag);
}

void AttachSharedSettings(qint64 handle)
{
    cf::TSharedMemoryBlock& block = settingsBlock();
    // A second call does nothing, even with another handle; ReleaseSharedSettings has to come
    // first to change blocks.
    if (block.isAttached())
        return;
    QString error;
    if (!block.attach(QStringLiteral("GlobalMemoryVariantOf%1").arg(handle), TSharedSettingsBlock::Size, &error))
        throw std::runtime_error(error.toStdString());
}

void ReleaseSharedSettings()
{
    settingsBlock().release();
}

bool SharedSettingsAttached()
{
    return settingsBlock().isAttached();
}

bool SharedSettingsFromHost()
{
    return settingsBlock().isAttached() && !settingsBlock().created();
}

// The last offset accepted is 348, as 348 + 4 = 352. A stored zero cannot be told from a refused
// offset.
quint32 SharedSettingsValue(int offset)
{
    const cf::TSharedMemoryBlock& block = settingsBlock();
    if (!block.isAttached() || offset < 0 || offset + 4 > TSharedSettingsBlock::Size)
        return 0;
    quint32 v = 0;
    // One whole 32-bit read; the host may write at any time.
    std::memcpy(&v, static_cast<const char*>(block.data()) + offset, sizeof v);
    return v;
}

void SkinDialog(QWidget* form, int x)
{
    auto entry = reinterpret_cast<TSkinDialogForm>(
        GetLibProcAddress(QStringLiteral("vqSkin.dll"), QStringLiteral("SkinDialogForm")));
    if (entry && settingsBlock().isAttached())
        entry(form, x);
}

std::unique_ptr<QSettings> UserSettings(const QString& section, const QString& name)
{
    const QString org = QCoreApplication::organizationName();
    const QString app = QCoreApplication::applicationName();
    auto settings =
        std::make_unique<QSettings>(QSettings::UserScope, org.isEmpty() ? QStringLiteral("CarryForward") : org,
                                    app.isEmpty() ? QStringLiteral("vqAutoCarryForward") : app);
    const QString user = CurrentBusinessUser();
    // The group stays open on the returned object, so callers use keys relative to it. User "a/b"
    // becomes "a%2Fb" and adds no level; an empty user is filed under "-".
    settings->beginGroup(section + QLatin1Char('/') +
                         QString::fromLatin1(QUrl::toPercentEncoding(user.isEmpty() ? QStringLiteral("-") : user)) +
                         QLatin1Char('/') + name);
    return settings;
}
