#pragma once
// XML operator over one DOM document: built from a text, attributes of the root element (or of
// an element below it) written and read, the document read back as text. Values are always
// escaped by the DOM, so no value can change the document's structure.
#include <tuvolib/tuvolib_export.h>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <memory>

class TUVOLIB_EXPORT TXMLOperator {
public:
    // A text that does not parse leaves the operator invalid: isValid() false, error() says why.
    explicit TXMLOperator(const QString& xml);
    ~TXMLOperator();
    TXMLOperator(const TXMLOperator&) = delete;
    TXMLOperator& operator=(const TXMLOperator&) = delete;

    bool isValid() const;
    QString error() const;

    // Writes names[i] = values[i] as attributes of the element at path ("" = the root; else child
    // element names separated by "/", created when missing), in list order. An attribute already
    // present keeps its place and gets the new value. Integers are written in decimal, Booleans
    // as "True"/"False", Null as an empty value. text, when not empty, becomes the element's text.
    // Pairs beyond the shorter list are ignored. False, with nothing written, when the operator is
    // invalid, a name (of an attribute or along the path) is not a valid XML name, or a value or the
    // text holds a control character XML cannot carry (any but tab, line feed, carriage return).
    bool SetElement(const QString& path, const QStringList& names, const QVariantList& values,
                    const QString& text = QString(), int reserved = 0);
    // The attribute's value as text; Null when the element or the attribute is absent.
    QVariant GetElementAttr(const QString& path, const QString& name, int reserved = 0) const;

    // The document as UTF-16 text without declaration or indentation; empty when invalid.
    QString xml() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
