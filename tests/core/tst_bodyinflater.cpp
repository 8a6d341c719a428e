#include "fetch/bodyinflater.h"

#include <QTest>
#include <zlib.h>

using Coding = BodyInflater::Coding;
using Result = BodyInflater::Result;

namespace {

// windowBits as zlib takes them: 15 + 16 gzip, 15 zlib, -15 bare deflate.
QByteArray compressed(const QByteArray& plain, int windowBits)
{
    // zlib reads the allocator fields during initialisation, so the struct has to be zeroed first;
    // null there selects zlib's own allocator.
    z_stream zs {};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // deflate() is called just once with Z_FINISH, so the buffer must hold the whole stream.
    // deflateBound() gives that upper bound, and has to come after deflateInit2() because it
    // depends on the settings made there.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(plain.size()))) + 64, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    zs.avail_in = uInt(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    // avail_out now counts the unused tail of the buffer, so the size less that is what was
    // written.
    out.truncate(out.size() - qsizetype(zs.avail_out));
    deflateEnd(&zs);
    return out;
}

QByteArray gzip(const QByteArray& plain)
{
    return compressed(plain, 15 + 16);
}
QByteArray zlib(const QByteArray& plain)
{
    return compressed(plain, 15);
}
QByteArray rawDeflate(const QByteArray& plain)
{
    return compressed(plain, -15);
}

// Text that does not compress much, so that its stream spans many pieces.
QByteArray noise(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = 7;
    for (char& c : b) {
        // Unsigned arithmetic wraps at 2^32, so each run gives the same text. From 7 the first
        // step gives 3429651764; shifted by 16 that is 52332, and 52332 % 26 is 20, so the text
        // starts with 'u'. The high bits are used because the low ones of such a generator repeat
        // quickly.
        x = x * 1103515245u + 12345u;
        c = char('a' + (x >> 16) % 26);
    }
    return b;
}

const qsizetype kWhole = 0; // feed everything at once
// Negative, so it cannot be mistaken for the size of a first piece.
const qsizetype kByteByByte = -1;

} // namespace

class TestBodyInflater : public QObject {
    Q_OBJECT
private slots:
    void inflates_data();
    void inflates();
    void stopsAfterFailure();
};

void TestBodyInflater::inflates_data()
{
    QTest::addColumn<int>("coding");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qsizetype>("firstPiece"); // size of the first piece; the rest follows whole
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<QByteArray>("output");

    const QByteArray page = noise(200000);
    // The space after the last escape matters: without it the 'a' would be read as one more hex
    // digit.
    const QByteArray small = "<html>\xd6\xd0\xce\xc4 a@b.cn</html>";
    const qint64 big = 32 << 20;
    const int gz = int(Coding::Gzip);
    const int df = int(Coding::Deflate);
    const int ok = int(Result::Ok);

    QTest::newRow("gzip") << gz << gzip(page) << kWhole << big << ok << true << page;
    QTest::newRow("gzip, byte by byte") << gz << gzip(small) << kByteByByte << big << ok << true << small;
    QTest::newRow("gzip, 1-byte first piece") << gz << gzip(page) << qsizetype(1) << big << ok << true << page;
    QTest::newRow("two gzip members") << gz << gzip(page) + gzip(small) << kWhole << big << ok << true << page + small;
    // The second member's magic arrives split over two pieces.
    QTest::newRow("two gzip members, split in the magic")
        << gz << gzip(small) + gzip(small) << qsizetype(gzip(small).size() + 1) << big << ok << true << small + small;
    QTest::newRow("zlib deflate") << df << zlib(page) << kWhole << big << ok << true << page;
    QTest::newRow("zlib deflate, 1-byte first piece")
        << df << zlib(small) << qsizetype(1) << big << ok << true << small;
    QTest::newRow("raw deflate") << df << rawDeflate(page) << kWhole << big << ok << true << page;
    // One byte cannot tell a zlib header from a bare stream; the inflater waits for the second.
    QTest::newRow("raw deflate, 1-byte first piece")
        << df << rawDeflate(small) << qsizetype(1) << big << ok << true << small;
    QTest::newRow("raw deflate, byte by byte") << df << rawDeflate(small) << kByteByByte << big << ok << true << small;
    // The coding is only what the sender claims, so a zlib stream under the gzip label still has
    // to inflate.
    QTest::newRow("zlib labelled gzip") << gz << zlib(small) << kWhole << big << ok << true << small;

    // Bytes after a whole stream are no part of the page, and the page is whole.
    QTest::newRow("gzip, trailing bytes")
        << gz << gzip(small) + "junk after the end" << kWhole << big << ok << true << small;
    // This byte alone could open another gzip member, but with nothing after it the body still
    // counts as whole.
    QTest::newRow("gzip, one trailing byte") << gz << gzip(small) + "\x1f" << kWhole << big << ok << true << small;
    QTest::newRow("deflate, trailing bytes")
        << df << zlib(small) + "\x1f\x8b junk" << kWhole << big << ok << true << small;
    // What starts like a further member must be one.
    QTest::newRow("gzip, a broken second member") << gz << gzip(small) + "\x1f\x8bjunk that is no gzip header" << kWhole
                                                  << big << int(Result::Corrupt) << false << small;

    // Takes the 8-byte trailer and 92 bytes of compressed data.
    const QByteArray cut = gzip(page).chopped(100);
    QTest::newRow("gzip cut short") << gz << cut << kWhole << big << ok << false << QByteArray();
    // All the text is out by then, but the checksum and length that end a member are not there, so
    // atEnd() stays false.
    QTest::newRow("gzip without its trailer") << gz << gzip(small).chopped(8) << kWhole << big << ok << false << small;
    QTest::newRow("second member cut short")
        << gz << gzip(small) + gzip(small).chopped(3) << kWhole << big << ok << false << small + small;
    QTest::newRow("raw deflate cut short")
        << df << rawDeflate(page).left(1000) << kWhole << big << ok << false << QByteArray();
    QTest::newRow("nothing yet") << gz << QByteArray() << kWhole << big << ok << false << QByteArray();

    QTest::newRow("not gzip") << gz << QByteArray("this is not gzip at all") << kWhole << big << int(Result::Corrupt)
                              << false << QByteArray();
    QTest::newRow("corrupt zlib") << df << QByteArray("\x78\x9c\xff\xff\xff\xff", 6) << kWhole << big
                                  << int(Result::Corrupt) << false << QByteArray();

    // The limit is inclusive: 200000 bytes pass at 200000 and fail at 199999.
    QTest::newRow("output at the limit") << gz << gzip(page) << kWhole << qint64(page.size()) << ok << true << page;
    QTest::newRow("output over the limit")
        << gz << gzip(page) << kWhole << qint64(page.size() - 1) << int(Result::OverLimit) << false << QByteArray();
    QTest::newRow("bomb over the limit") << df << zlib(QByteArray(8 << 20, '\0')) << kWhole << qint64(1 << 20)
                                         << int(Result::OverLimit) << false << QByteArray();
    // One byte of deflate data yields about a thousand bytes at most, so no single feed comes near
    // 100000. The limit has to hold for the total over the feeds.
    QTest::newRow("over the limit byte by byte") << df << rawDeflate(QByteArray(300000, 'z')) << kByteByByte
                                                 << qint64(100000) << int(Result::OverLimit) << false << QByteArray();
}

void TestBodyInflater::inflates()
{
    QFETCH(int, coding);
    QFETCH(QByteArray, stream);
    QFETCH(qsizetype, firstPiece);
    QFETCH(qint64, limit);
    QFETCH(int, result);
    QFETCH(bool, atEnd);
    QFETCH(QByteArray, output);

    BodyInflater inflater { Coding(coding) };
    QByteArray out;
    Result got = Result::Ok;
    qsizetype at = 0;
    // An empty stream skips the loop, so "nothing yet" checks the state of a fresh inflater.
    while (at < stream.size() && got == Result::Ok) {
        qsizetype n = stream.size() - at;
        if (firstPiece == kByteByByte)
            n = 1;
        else if (at == 0 && firstPiece > 0)
            n = firstPiece;
        got = inflater.feed(QByteArrayView(stream).sliced(at, n), out, limit);
        // Holds after the failing feed too: output may stop short of the limit but not pass it.
        QVERIFY(out.size() <= limit);
        at += n;
    }
    QCOMPARE(int(got), result);
    QCOMPARE(inflater.atEnd(), atEnd);
    // A failed or cut body is thrown away by its reader; only what came out so far is checked.
    if (result == int(Result::Ok) && atEnd)
        QVERIFY(out == output);
    else
        QVERIFY(output.startsWith(out) || out.startsWith(output) || output.isEmpty());
}

void TestBodyInflater::stopsAfterFailure()
{
    BodyInflater inflater { Coding::Gzip };
    QByteArray out;
    QCOMPARE(inflater.feed("not gzip", out, 1000), Result::Corrupt);
    // The failure sticks: a good stream afterwards gets the same answer and adds no output.
    QCOMPARE(inflater.feed(gzip("fine"), out, 1000), Result::Corrupt);
    QVERIFY(out.isEmpty());
    QVERIFY(!inflater.atEnd());

    BodyInflater capped { Coding::Gzip };
    QCOMPARE(capped.feed(gzip(QByteArray(5000, 'x')), out, 100), Result::OverLimit);
    // Raising the limit does not revive the inflater either.
    QCOMPARE(capped.feed(gzip("y"), out, 1 << 20), Result::OverLimit);
    QVERIFY(out.size() <= 100);
}

QTEST_GUILESS_MAIN(TestBodyInflater)
#include "tst_bodyinflater.moc"
