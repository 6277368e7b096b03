#include "core/AnalyticsToken.h"

#include <QTextBoundaryFinder>
#include <cmath>

namespace {

bool isTokenCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-' || u == '.';
}

} // namespace

QString analyticsToken(const QString& text) {
    QString lowered = text.trimmed().toLower();
    lowered.replace(QLatin1Char(' '), QLatin1Char('_'));

    // Walk grapheme clusters, so an accented letter or an emoji (several code units, or several code
    // points) becomes exactly one "_".
    QString token;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lowered);
    qsizetype start = 0;
    while (token.size() < 64) {
        const qsizetype end = finder.toNextBoundary();
        if (end < 0 || end <= start)
            break;
        const QStringView cluster = QStringView(lowered).mid(start, end - start);
        token +=
            (cluster.size() == 1 && isTokenCharacter(cluster.front())) ? cluster.front() : QLatin1Char('_');
        start = end;
    }
    return token;
}

double roundedToTwoDecimals(double value) {
    return std::round(value * 100.0) / 100.0;
}
