/*
 * Checks how a log entry becomes rich text, from the formatting functions up to the window's log
 * view. The formatter tests compare whole strings: label, colour, time and the extra hint that
 * follows an error. The last test sends the same kinds of entry through a real window and reads
 * the document back. Formatting passes markup through, so text from outside has to go through
 * escapeLogText before it is joined to a message.
 */
#include "BuildSettings.h"
#include "LogLine.h"
#include "MainWindow.h"
#include "TestEnvironment.h"
#include "ui_mainwindow.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTemporaryDir>

namespace {
// Joined from adjacent string literals, so VM_WEBSITE_HOST has to be a literal macro and not a
// variable. The tests below expect this exact sentence behind an error.
const QString hint = QStringLiteral("When you have recurrent errors please visit " VM_WEBSITE_HOST
                                    " and check for a newer version of this tool.");
}

class TestLogLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestEnvironment::isolateUserFiles();
    }

    void lineAtEachLevel_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        // lineAtEachLevel builds the same date and time again for its call. Change both together,
        // or every row fails.
        const QDateTime time(QDate(2024, 3, 5), QTime(14, 7, 9));
        const QString t = time.toString(Qt::TextDate) + QStringLiteral(": ");
        QTest::newRow("debug") << 0 << "m" << ("<font color=\"#009900\">DEBUG - " + t + "m</font>");
        QTest::newRow("info") << 1 << "Verification DONE installation VALID"
                              << ("<font color=\"#0000FF\">INFO - " + t + "Verification DONE installation VALID</font>");
        QTest::newRow("warning") << 2 << "w" << ("<font color=\"#FF8000\">WARN - " + t + "w</font>");
        // One error gives two font elements joined by <br>, and the second carries the hint with
        // the same label and time as the first.
        QTest::newRow("error") << 3 << "e"
                               << ("<font color=\"#FF0000\">ERROR - " + t + "e</font><br><font color=\"#FF0000\">ERROR - "
                                   + t + hint + "</font>");
        // Levels without a label, here 5 and -1, still show the time and message, in black.
        QTest::newRow("other level") << 5 << "x" << ("<font color=\"#000000\">" + t + "x</font>");
        QTest::newRow("negative level") << -1 << "x" << ("<font color=\"#000000\">" + t + "x</font>");
        QTest::newRow("empty message") << 1 << "" << ("<font color=\"#0000FF\">INFO - " + t + "</font>");
        QTest::newRow("markup kept") << 1 << "<b>bold</b>" << ("<font color=\"#0000FF\">INFO - " + t + "<b>bold</b></font>");
    }
    void lineAtEachLevel()
    {
        QFETCH(int, level);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(formatLogLineAt(level, message, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))), expected);
    }

    void lineWithoutTime()
    {
        // Without the time the ": " goes too: the message follows "INFO - " directly.
        QCOMPARE(formatLogLine(1, QStringLiteral("m"), false), QStringLiteral("<font color=\"#0000FF\">INFO - m</font>"));
        QCOMPARE(formatLogLine(3, QStringLiteral("e"), false),
                 QStringLiteral("<font color=\"#FF0000\">ERROR - e</font><br><font color=\"#FF0000\">ERROR - ") + hint
                     + QStringLiteral("</font>"));
        // The prefix leaves its font element open, so whoever uses it alone has to append the
        // closing tag.
        QCOMPARE(formatLogPrefix(2, false), QStringLiteral("<font color=\"#FF8000\">WARN - "));
    }

    void lineWithCurrentTime()
    {
        // The time is the local time in Qt's text format, between the label and ": ".
        const QString line = formatLogLine(3, QStringLiteral("msg"), true);
        // Groups 1 and 2 take the times, group 3 the hint. The greedy second group runs to the
        // last ": " of the line, so the split holds as long as the hint itself contains no colon
        // followed by a space.
        const QRegularExpression form(QStringLiteral("^<font color=\"#FF0000\">ERROR - (.+): msg</font><br>"
                                                     "<font color=\"#FF0000\">ERROR - (.+): (.+)</font>$"));
        const QRegularExpressionMatch match = form.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // The clock moves on between the call and the check, so the times are parsed back and not
        // compared with a fixed value.
        QVERIFY(QDateTime::fromString(match.captured(1), Qt::TextDate).isValid());
        QVERIFY(QDateTime::fromString(match.captured(2), Qt::TextDate).isValid());
        QCOMPARE(match.captured(3), hint);
    }

    void escapingOutsideText()
    {
        QCOMPARE(escapeLogText(QStringLiteral("<b>tag</b> & \"q\"")),
                 QStringLiteral("&lt;b&gt;tag&lt;/b&gt; &amp; &quot;q&quot;"));
        QCOMPARE(escapeLogText(QStringLiteral("plain/path.txt")), QStringLiteral("plain/path.txt"));
    }

    // The window's log view: own markup takes effect, escaped outside text shows as written,
    // each entry is its own paragraph in the level's colour, an error adds the hint line.
    void windowLogView()
    {
        MainWindow window;
        QTextEdit *view = window.ui->logTextEdit;
        window.log(1, QStringLiteral("own <b>bold</b> text"));
        window.log(2, QStringLiteral("Could not peel tag ") + escapeLogText(QStringLiteral("<i>v1</i> & co")));
        window.log(3, QStringLiteral("failed"));

        // A <br> is a line break inside a paragraph, yet toPlainText returns it as a newline too.
        // Three entries therefore give four lines here but three blocks below.
        const QStringList lines = view->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].startsWith(QStringLiteral("INFO - ")) && lines[0].endsWith(QStringLiteral(": own bold text")));
        QVERIFY(lines[1].startsWith(QStringLiteral("WARN - ")));
        QVERIFY2(lines[1].endsWith(QStringLiteral(": Could not peel tag <i>v1</i> & co")), qPrintable(lines[1]));
        QVERIFY(lines[2].startsWith(QStringLiteral("ERROR - ")) && lines[2].endsWith(QStringLiteral(": failed")));
        QVERIFY(lines[3].startsWith(QStringLiteral("ERROR - ")) && lines[3].endsWith(hint));
        QCOMPARE(view->document()->blockCount(), 3);

        QTextCursor cursor(view->document()->findBlockByNumber(0));
        const int boldAt = view->document()->findBlockByNumber(0).text().indexOf(QStringLiteral("bold"));
        // charFormat describes the character before the cursor. The extra 1 puts the cursor behind
        // the "b" of "bold"; without it the format of the space in front would be read.
        cursor.setPosition(cursor.block().position() + boldAt + 1);
        QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Bold));
        QCOMPARE(cursor.charFormat().foreground().color(), QColor(0x00, 0x00, 0xFF));

        QTextCursor errorCursor(view->document()->findBlockByNumber(2));
        errorCursor.setPosition(errorCursor.block().position() + 2);
        QCOMPARE(errorCursor.charFormat().foreground().color(), QColor(0xFF, 0x00, 0x00));

        window.clearLog();
        QVERIFY(view->toPlainText().isEmpty());
    }
};

VM_TEST_MAIN(TestLogLine)
#include "tst_logline.moc"
