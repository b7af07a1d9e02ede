// Fuzz target: the server's reading of parameter text and its writing of answer text. A document the text check
// passes holds, once parsed, only characters a document may carry; any bytes written through the answers' escaper
// make a document a strict XML reader takes, giving back the same text whenever it was clean.
#include "TextCheck.h"
#include "fuzz_check.h"
#include <cfdata/xmltext.h>

#include <QByteArray>
#include <QXmlStreamReader>
#include <cstdint>
#include <pugixml.hpp>

namespace {

bool clean(QByteArrayView utf8)
{
    for (qsizetype i = 0; i < utf8.size();) {
        char32_t c = 0;
        const int n = cf::utf8SequenceAt(utf8.data() + i, utf8.size() - i, &c);
        if (n == 0 || cf::isForbiddenCharacter(c))
            return false;
        i += n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // Reading: what passes the check decodes to clean values only (NUL would cut a value short: refused too).
    if (cfserver::documentTextProblem(bytes).isEmpty()) {
        CF_FUZZ_CHECK(!bytes.contains('\0'), QStringLiteral("NUL passed"));
        pugi::xml_document doc;
        if (doc.load_buffer(bytes.constData(), size_t(bytes.size()),
                            pugi::parse_default | pugi::parse_fragment | pugi::parse_declaration | pugi::parse_doctype,
                            pugi::encoding_utf8)) {
            struct Walker : pugi::xml_tree_walker {
                bool for_each(pugi::xml_node& node) override
                {
                    CF_FUZZ_CHECK(clean(node.name()) && clean(node.value()), QString::fromUtf8(node.name()));
                    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
                        CF_FUZZ_CHECK(clean(a.name()) && clean(a.value()), QString::fromUtf8(a.name()));
                    return true;
                }
            } walker;
            doc.traverse(walker);
        }
    }

    // Writing: any stored bytes as an attribute value.
    QByteArray out = "<r a=\"";
    cf::appendXmlEscaped(out, bytes);
    out += "\"/>";
    QXmlStreamReader strict(out);
    QString value;
    while (!strict.atEnd()) {
        if (strict.readNext() == QXmlStreamReader::StartElement)
            value = strict.attributes().value(QLatin1String("a")).toString();
    }
    CF_FUZZ_CHECK(!strict.hasError(), strict.errorString());
    if (clean(bytes))
        CF_FUZZ_CHECK(value.toUtf8() == bytes, QStringLiteral("clean text changed"));
    return 0;
}
