#pragma once

#include "engineconfig.h"

#include <QString>
#include <QUrl>

// One engine's current interface, ready for a search: its settings with the engine's names and host.
struct CurrentProfile {
    int engine = -1;
    QString name; // the section name, for messages in English ("sogou")
    QString caption; // the button's caption, for messages in Chinese ("搜狗")
    QString host; // optionally with ":port"
    CurrentInterface settings;
    QString firstPage = QStringLiteral("1"); // what the button writes into the page boxes
    QString lastPage = QStringLiteral("50");

    // The current interface of `engine` with the settings of `config`; a profile with engine -1 when
    // the engine has none.
    static CurrentProfile builtIn(int engine, const EngineConfig& config);
    bool isValid() const { return engine >= 0; }

    // What an engine button writes into the search URL box: the template under scheme and host with the
    // keyword in it, the page placeholders left for pageUrl. The keyword stays readable (Chinese as
    // typed); only the characters that would change the URL's structure are percent-encoded.
    QString searchUrl(const QString& keyword) const;
    // The URL of result page `page` (1 the first): "[page]", "[offset]" and "[first]" replaced. A page
    // below 1 gives the offsets of the first page rather than negative ones.
    static QString pageUrl(const QString& searchUrl, qint64 page);

    // Whether `url` is on the engine's own site: the host or its domain (the host without its first
    // label, "www.sogou.com" -> "sogou.com") and every host under it; an IP address only itself.
    bool isOwnHost(const QUrl& url) const;
    // Whether `url` is on the configured host itself (any port), where the engine's redirect links live.
    bool isSearchHost(const QUrl& url) const;
    // Whether a result page that is, or redirects to, `url` is a verification page (blocked_hosts).
    bool isBlockedTarget(const QUrl& url) const;
    // The text of the first blocked_texts entry in `pageText`; empty when none.
    QString blockedTextIn(const QString& pageText) const;
    // A uniformly random wait in [delay_ms_min, delay_ms_max].
    int randomDelayMs() const;

    // What the user is told when the engine asked for verification on result page `page`: the window's
    // message (with the caption) and qelvo-cli's line on stderr (with the section name).
    QString blockedNotice(qint64 page) const;
    QString blockedCliLine(qint64 page) const;
};
