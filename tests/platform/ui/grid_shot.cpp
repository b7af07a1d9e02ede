// Renders a populated grid to a PNG: ui_grid_shot <file.png>. Meant for a real X display (xvfb-run).
#include <cfui/Grid.h>

#include <QApplication>
#include <QPixmap>
#include <QScrollBar>
#include <QVBoxLayout>

// Fills a memory recordset with 40 rows, hands it through a TADODataSet to a TDBGridEh inside a
// bare window, and saves what the window draws. The columns are set up before the data set is
// attached, and the window is shown and scrolled only after that. The first argument names the
// picture, with grid.png as the default, and an optional second one names a magnified detail. The
// exit code is 0 when every requested save worked, otherwise 1.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("grid.png");
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(13);
    app.setFont(f);

    auto rs = TRecordset::create({
        TFieldDef{QStringLiteral("L_BH"), TFieldType::Integer},
        TFieldDef{QStringLiteral("L_ZTBH"), TFieldType::Integer},
        TFieldDef{QStringLiteral("VC_ZY"), TFieldType::WideString, 60},
        TFieldDef{QStringLiteral("L_KMMS"), TFieldType::Integer},
        TFieldDef{QStringLiteral("VC_DYKMMC"), TFieldType::WideString, 60},
        TFieldDef{QStringLiteral("VC_JFKMMC"), TFieldType::WideString, 60},
        TFieldDef{QStringLiteral("L_TS"), TFieldType::Integer},
        TFieldDef{QStringLiteral("B_ON"), TFieldType::Boolean},
    });
    const QStringList zy = {QStringLiteral("月末清算款结转"), QStringLiteral("季度结转"),
                            QStringLiteral("日终自动结转"), QStringLiteral("年度结转（损益）")};
    const QStringList km = {QStringLiteral("1002 银行存款"), QStringLiteral("1021 结算备付金"),
                            QStringLiteral("1031 存出保证金"), QStringLiteral("2203 应付清算款")};
    // Values follow the order of the field definitions above. Row 3 gets fund 1 (3 % 3 + 1), texts
    // zy[3] and km[3], then km[0], 3 days and an unchecked box. The + 1 keeps both coded fields
    // within 1 to 3, the keys that the pick lists below know.
    for (int i = 1; i <= 40; ++i)
        rs->appendRow({i, i % 3 + 1, zy[i % 4], i % 3 + 1, km[i % 4], km[(i + 1) % 4], i % 5, i % 3 != 0});
    TADODataSet ds;
    ds.setRecordset(rs);

    // Declared after ds, so the window and its grid are destroyed first, while the data set the
    // grid points to still exists.
    QWidget w;
    w.resize(760, 360);
    auto* lay = new QVBoxLayout(&w);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* g = new TDBGridEh(&w);
    lay->addWidget(g);
    g->setRowHighlight(true);
    auto col = [&](const char* field, const char* title, int width, Qt::Alignment a = Qt::AlignLeft) {
        TColumnEh* c = g->columns().add(QString::fromLatin1(field));
        c->setTitleCaption(QString::fromUtf8(title));
        c->setTitleAlignment(Qt::AlignHCenter);
        c->setWidth(width);
        c->setAlignment(a);
        return c;
    };
    TColumnEh* sel = col("B_ON", "选择", 36, Qt::AlignHCenter);
    sel->setCheckboxes(true);
    col("L_BH", "编号", 40)->setVisible(false);
    TColumnEh* zt = col("L_ZTBH", "账套", 130);
    zt->addKeyPick(QStringLiteral("1"), QStringLiteral("1_华夏成长基金"));
    zt->addKeyPick(QStringLiteral("2"), QStringLiteral("2_南方稳健基金"));
    zt->addKeyPick(QStringLiteral("3"), QStringLiteral("3_博时价值基金"));
    col("VC_ZY", "摘要", 140);
    TColumnEh* mode = col("L_KMMS", "科目模式", 170, Qt::AlignHCenter);
    mode->setKeyList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    mode->setPickList({QStringLiteral("底级科目模式"), QStringLiteral("非底级科目模式"), QStringLiteral("按券商对应")});
    col("VC_DYKMMC", "对应科目", 150);
    col("VC_JFKMMC", "借方科目", 150);
    col("L_TS", "天数(T+N)", 80, Qt::AlignRight);
    g->findColumn(QStringLiteral("L_TS"))->setSortMarker(TSortMarker::Up);
    g->setFrozenCols(2);
    g->setDataSet(&ds);
    ds.setRecNo(3);
    w.show();
    // Layout must have run before the scroll bar is asked for its maximum. The visible columns add
    // up to 856 pixels in a 760 pixel window, so there is something to scroll.
    app.processEvents();
    // Scroll right so the frozen columns are seen standing while the rest moved.
    g->horizontalScrollBar()->setValue(g->horizontalScrollBar()->maximum());
    app.processEvents();
    const QPixmap shot = w.grab();
    // The second save stands to the left of && ok, so it is tried even when this one fails.
    bool ok = shot.save(out);
    // A magnified corner next to it, for looking at the indicator, check boxes and frozen edge.
    if (argc > 2)
        ok = shot.copy(0, 0, 300, 110)
                 .scaled(900, 330, Qt::KeepAspectRatio, Qt::FastTransformation)
                 .save(QString::fromLocal8Bit(argv[2])) &&
             ok;
    return ok ? 0 : 1;
}
