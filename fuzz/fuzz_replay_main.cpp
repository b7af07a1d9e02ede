// main() of the fuzz targets where libFuzzer is not used: replays a corpus directory, then runs seeded
// mutations of it, so every build (also the sanitizer builds) runs each target's checks as a test.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void runOne(const QByteArray& b)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-dir [mutations]\n", argv[0]);
        return 2;
    }
    const int mutations = argc > 2 ? std::atoi(argv[2]) : 2000;
    QList<QByteArray> seeds;
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            seeds << f.readAll();
    }
    if (seeds.isEmpty()) {
        std::fprintf(stderr, "no corpus in %s\n", argv[1]);
        return 2;
    }
    for (const QByteArray& s : seeds)
        runOne(s);
    // Seeded, so a failure repeats: flips, inserted markup characters, cuts and duplicated chunks.
    std::mt19937 rng(20240229);
    const char specials[] = "<>&'\"=/:()%*#[];,. \n\x01\xff\xe4-0e";
    for (int i = 0; i < mutations; ++i) {
        QByteArray b = seeds[static_cast<qsizetype>(rng() % seeds.size())];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !b.isEmpty(); ++e) {
            const qsizetype at = static_cast<qsizetype>(rng() % static_cast<quint32>(b.size()));
            switch (rng() % 4) {
            case 0:
                b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8)));
                break;
            case 1:
                b.insert(at, specials[rng() % (sizeof specials - 1)]);
                break;
            case 2:
                b.truncate(at);
                break;
            default:
                b.insert(at, b.mid(at, static_cast<qsizetype>(rng() % 64)));
                break;
            }
        }
        runOne(b);
    }
    std::printf("%lld inputs, no failure\n", static_cast<long long>(seeds.size() + mutations));
    return 0;
}
