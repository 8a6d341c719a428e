#include "fetch/fetchresult.h"
#include "harvest/pagescan.h"

#include <QTest>

namespace {

FetchResult fetched(const QByteArray& body, int status = 200)
{
    FetchResult r;
    r.url = u"http://127.0.0.1/p"_qs;
    r.completed = true;
    r.status = status;
    r.body = body;
    return r;
}

const QString url = u"http://127.0.0.1/p"_qs;

// A Big5 page that says so only in its header, with an image name, a Cloudflare address and a \u
// escape: what the two modes make of it.
const QByteArray big5Page("<html><head><title>\xa4\xa4\xa4\xe5</title></head><body>a@b.com.tw logo@2x.png "
                          "<span data-cfemail=\"5a33343c351a3f223b372a363f74393537\">x</span> "
                          "c\\u0040d.cn</body></html>");

} // namespace

class TstPageScan : public QObject {
    Q_OBJECT

private slots:
    void collectionPipeline()
    {
        const PageScan::Outcome out
            = PageScan::collectionPipelinePage(fetched(big5Page), "text/html; charset=big5", url);
        QCOMPARE(out.charset, u"Big5"_qs);
        QVERIFY(!out.wantsUtf8);
        const QList<EmailHit> expected { { u"a@b.com.tw"_qs, u"中文"_qs, url, u"text"_qs },
            { u"c@d.cn"_qs, u"中文"_qs, url, u"text"_qs }, { u"info@example.com"_qs, u"中文"_qs, url, u"cfemail"_qs } };
        QCOMPARE(out.hits, expected);
        // One title and URL for the page, held once by all of its rows.
        for (const EmailHit& hit : out.hits)
            QVERIFY(hit.source() == out.hits.first().source());
    }

    // The site run cuts its own title and leaves \u escapes alone.
    void sitePipeline()
    {
        const PageScan::Outcome out = PageScan::sitePipelinePage(fetched(big5Page), "text/html; charset=big5", url);
        QCOMPARE(out.charset, u"Big5"_qs);
        const QList<EmailHit> expected { { u"a@b.com.tw"_qs, u"中文"_qs, url, u"text"_qs },
            { u"info@example.com"_qs, u"中文"_qs, url, u"cfemail"_qs } };
        QCOMPARE(out.hits, expected);
    }

    // Both runs take the title a browser shows; the literal mode keeps its own cutting.
    void titlesAlikeInBothRuns()
    {
        const QByteArray page("<HTML><HEAD><TITLE>A &amp; B</TITLE></HEAD><BODY>a@b.cn<svg><title>icon</title></svg>"
                              "</BODY></HTML>");
        QCOMPARE(PageScan::collectionPipelinePage(fetched(page), {}, url).hits.at(0).sourceTitle(), u"A & B"_qs);
        QCOMPARE(PageScan::sitePipelinePage(fetched(page), {}, url).hits.at(0).sourceTitle(), u"A & B"_qs);
        QCOMPARE(PageScan::sitePage(fetched(page), url).hits.at(0).sourceTitle(), u"icon"_qs);
    }

    void failedPageGivesNoRows()
    {
        for (const int status : { 404, 500 }) {
            const PageScan::Outcome out = PageScan::collectionPipelinePage(fetched(big5Page, status), {}, url);
            QVERIFY(out.hits.isEmpty());
            QVERIFY(out.charset.isEmpty());
        }
        FetchResult cut = fetched(big5Page);
        cut.completed = false;
        QVERIFY(PageScan::sitePipelinePage(cut, {}, url).hits.isEmpty());
    }

    // A UTF-8 page is read in one go in the default mode, where the literal mode asks for a refetch.
    void utf8PageNeedsNoRefetch()
    {
        const QByteArray page("<meta charset=\"utf-8\"><title>\xe4\xb8\xad</title>x@y.cn");
        QVERIFY(PageScan::collectionFirstFetch(fetched(page), url).wantsUtf8);
        const PageScan::Outcome out = PageScan::collectionPipelinePage(fetched(page), {}, url);
        QVERIFY(!out.wantsUtf8);
        QCOMPARE(out.charset, u"UTF-8"_qs);
        QCOMPARE(out.hits, (QList<EmailHit> { { u"x@y.cn"_qs, u"中"_qs, url, u"text"_qs } }));
    }

    // The literal mode reads pages as Qelvo 1.0 read them: GB2312 whatever the page says, image names kept, no
    // hidden addresses, no charset reported and no way of finding on the rows.
    void literalModeUnchanged()
    {
        const PageScan::Outcome out = PageScan::sitePage(fetched(big5Page), url);
        QVERIFY(out.charset.isEmpty());
        QCOMPARE(out.hits.size(), 2);
        QCOMPARE(out.hits[0].address, u"a@b.com.tw"_qs);
        QCOMPARE(out.hits[1].address, u"logo@2x.png"_qs);
        for (const EmailHit& hit : out.hits) {
            QVERIFY(hit.foundBy.isEmpty());
            QVERIFY(hit.sourceTitle() != u"中文"_qs);
            QVERIFY(hit.source() == out.hits.first().source());
        }
    }
};

QTEST_GUILESS_MAIN(TstPageScan)
#include "tst_pagescan.moc"
