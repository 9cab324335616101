/*
 * Sends phone messages through the real channel to a local HTTPS server that stands in for
 * Telegram, Discord, Slack and ntfy. The server's handler records what arrives and picks the
 * answer, while the channel reports the result through a callback on its own thread; the test
 * waits for that callback and then compares requests, result and log. The cases cover the request
 * made for each service, the retries, a second message overtaking a failing one, and targets
 * refused before sending. Two rules run through them: the secret must not show up in the log, and
 * whatever a callback writes to must outlive the channel.
 */
#include "app/phone/https_phone_channel.h"
#include "domain/json.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/secret_scan.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace vorn;
using test::HttpsServer;

namespace
{
const QString TELEGRAM_TOKEN = QStringLiteral("7311502288:AAH-tEst_s3cret-T0ken-91x7QkZpLw");
const std::string CHANNEL_LOGGER = "vorn.application.phone_channel";

// What the stand-in for a service received.
struct Received
{
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
};

// Filled by the server's handler threads and read by the test's, hence the lock.
class Recorder final
{
public:
    void add(const httplib::Request &request)
    {
        std::lock_guard lock(m_mutex);
        m_received.push_back({request.method, request.path, request.get_header_value("Content-Type"), request.body});
    }
    // Returns a copy, so the caller can look through it without holding the lock while further
    // requests come in.
    std::vector<Received> all()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    std::size_t count() { return all().size(); }

private:
    std::mutex m_mutex;
    std::vector<Received> m_received;
};

// The channel's outcome, written on its thread and read on the test's.
struct Outcome
{
    std::atomic<int> calls{0};
    std::atomic<bool> delivered{false};
    std::mutex mutex;
    QString problem;

    // The callback keeps a pointer to this object, so an Outcome is declared before the channel
    // that uses it and is destroyed after it. The call count is raised last: a test that sees it
    // change also finds the result and the reason in place.
    PhoneChannel::Done done()
    {
        return [this](bool ok, const QString &why) {
            {
                std::lock_guard lock(mutex);
                problem = why;
            }
            delivered = ok;
            ++calls;
        };
    }
};

// Two back-off pauses allow three attempts: the first, one after 20 ms and one after a further 40
// ms.
PhoneSendTimings fast_timings(std::chrono::milliseconds request_timeout = 5s)
{
    return {{20ms, 40ms}, request_timeout};
}

// A secret can stand in a line in another spelling than its own, so the search covers all the
// forms secret_forms gives and not just the plain text.
bool any_line_holds(const std::vector<std::string> &lines, const QString &secret)
{
    for (const std::string &line : lines)
        for (const QByteArray &form : test::secret_forms(secret))
            if (line.find(form.toStdString()) != std::string::npos)
                return true;
    return false;
}
} // namespace

class TestHttpsPhoneChannel final : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<test::LogCapture> m_log;

private slots:
    void initTestCase() { m_log = test::LogCapture::attach(CHANNEL_LOGGER); }
    // The capture is shared, so it is emptied before each row; otherwise lines of an earlier row
    // would be counted in the next.
    void init() { m_log->clear(); }

    void each_service_gets_its_own_request_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("path"); // the webhook's path; Telegram's is the Bot API's
        QTest::addColumn<QString>("content_type");
        QTest::addColumn<QString>("text_member"); // where the message is in the JSON; empty: the body itself

        QTest::newRow("telegram") << int(PhoneService::telegram)
                                  << QStringLiteral("/bot%1/sendMessage").arg(TELEGRAM_TOKEN)
                                  << QStringLiteral("application/json") << QStringLiteral("text");
        QTest::newRow("discord") << int(PhoneService::discord)
                                 << QStringLiteral("/api/webhooks/1187/Xk2-discord-s3cret-9aa")
                                 << QStringLiteral("application/json") << QStringLiteral("content");
        QTest::newRow("slack") << int(PhoneService::slack) << QStringLiteral("/services/T0A1/B0B2/slack-s3cret-Zq81")
                               << QStringLiteral("application/json") << QStringLiteral("text");
        // ntfy takes the message as the plain request body, so there is no JSON member to name.
        QTest::newRow("ntfy") << int(PhoneService::ntfy) << QStringLiteral("/vorn-ntfy-s3cret-topic-5521")
                              << QStringLiteral("text/plain; charset=utf-8") << QString();
    }

    // Each service is posted the message in the shape it reads, and its secret is in no log line.
    void each_service_gets_its_own_request()
    {
        QFETCH(int, service);
        QFETCH(QString, path);
        QFETCH(QString, content_type);
        QFETCH(QString, text_member);

        HttpsServer server;
        Recorder recorder;
        // The pattern matches whatever path is asked for, so a wrong address is recorded and fails
        // the comparison below instead of ending in a 404.
        server.routes().Post(".*", [&recorder](const httplib::Request &request, httplib::Response &response) {
            recorder.add(request);
            response.set_content("{\"ok\":true}", "application/json");
        });
        server.start();
        const QString origin = QString::fromStdString(server.origin());

        PhoneTarget target;
        target.service = PhoneService(service);
        const bool telegram = target.service == PhoneService::telegram;
        // For Telegram the secret is the bot token, which the channel builds into the path; for
        // the others it is the whole webhook address.
        target.secret = telegram ? TELEGRAM_TOKEN : origin + path;
        // Set for all services, though only the Telegram request is checked for it.
        target.chat_id = QStringLiteral("-1001234567");

        Outcome outcome;
        {
            // The test's CA bundle lets the channel accept the local server's certificate. The
            // origin stands in for that of the Bot API, as a Telegram target carries no address of
            // its own.
            HttpsPhoneChannel channel(fast_timings(), HttpsServer::test_ca_bundle(), origin);
            channel.send(target, QStringLiteral("VORN 보관 신청 완료"), QStringLiteral("덩크 로우 블랙 (240 x2)"),
                         PhoneChannel::RETRYING, outcome.done());
            QTRY_COMPARE(outcome.calls.load(), 1);
        }
        QVERIFY(outcome.delivered);

        const std::vector<Received> received = recorder.all();
        QCOMPARE(received.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(received[0].method), QStringLiteral("POST"));
        QCOMPARE(QString::fromStdString(received[0].path), path);
        QCOMPARE(QString::fromStdString(received[0].content_type), content_type);
        // Title and text arrive as one message with a line break between them.
        const QString expected_text = QStringLiteral("VORN 보관 신청 완료\n덩크 로우 블랙 (240 x2)");
        if (text_member.isEmpty())
        {
            QCOMPARE(QString::fromStdString(received[0].body), expected_text);
        }
        else
        {
            const Json body = Json::parse(received[0].body);
            QCOMPARE(QString::fromStdString(body.at(text_member.toStdString()).get<std::string>()), expected_text);
            if (telegram)
                QCOMPARE(body.at("chat_id").get<std::string>(), std::string("-1001234567"));
            // An empty parse list tells Discord to turn no text of the message into a mention, so
            // a product name with an @ in it notifies nobody.
            if (target.service == PhoneService::discord)
                QVERIFY(body.at("allowed_mentions").at("parse").empty());
        }
        // Without a line in the log the search for the secret would pass without having checked
        // anything.
        QVERIFY(!m_log->lines().empty());
        QVERIFY(!any_line_holds(m_log->lines(), target.secret));
    }

    void failures_are_retried_then_given_up_data()
    {
        QTest::addColumn<int>("status");      // 0: the server never answers in time
        QTest::addColumn<int>("attempts");    // what the server sees
        QTest::addColumn<QString>("problem"); // the part of the reason the sender hears

        QTest::newRow("server error") << 500 << 3 << QStringLiteral("HTTP 500");
        QTest::newRow("too many requests") << 429 << 3 << QStringLiteral("HTTP 429");
        // Status 0 is this table's own sign for a server that holds its answer back; it is not
        // sent.
        QTest::newRow("time-out") << 0 << 3 << QStringLiteral("no answer");
        // A wrong token stays wrong: asked again, the service would only refuse again.
        QTest::newRow("unauthorised") << 401 << 1 << QStringLiteral("HTTP 401");
    }

    // Failures are tried again after the back-off and then given up with a log line; the secret, which
    // for Telegram is in the address, is masked in every line, also in the client's own error text.
    void failures_are_retried_then_given_up()
    {
        QFETCH(int, status);
        QFETCH(int, attempts);
        QFETCH(QString, problem);

        HttpsServer server;
        Recorder recorder;
        // Ends the handler's wait once the outcome is known, so the server need not sit out the
        // rest of it when the case ends.
        std::atomic<bool> release{false};
        server.routes().Post(".*", [&](const httplib::Request &request, httplib::Response &response) {
            recorder.add(request);
            if (status == 0)
            {
                // Up to 400 x 10 ms = 4 s, well over the 500 ms the channel waits in this row. The
                // bound also ends the handler if the case fails before it sets the flag.
                for (int i = 0; i < 400 && !release; ++i)
                    std::this_thread::sleep_for(10ms);
            }
            response.status = status == 0 ? 200 : status;
        });
        server.start();

        PhoneTarget target{PhoneService::telegram, TELEGRAM_TOKEN, QStringLiteral("5550001")};
        Outcome outcome;
        {
            // With 500 ms per request, three attempts and the pauses of 20 and 40 ms come to about
            // 1.6 s; the 5 s of the other rows leave a slow machine time to answer.
            HttpsPhoneChannel channel(fast_timings(status == 0 ? 500ms : 5s), HttpsServer::test_ca_bundle(),
                                      QString::fromStdString(server.origin()));
            channel.send(target, QStringLiteral("VORN 매크로 중단"), QStringLiteral("사용자가 중단했습니다."),
                         PhoneChannel::RETRYING, outcome.done());
            QTRY_VERIFY_WITH_TIMEOUT(outcome.calls.load() == 1, 20000);
            release = true;
        }
        QVERIFY(!outcome.delivered);
        {
            // The reason is a plain string written on the channel's thread, so it is read under
            // the same lock.
            std::lock_guard lock(outcome.mutex);
            QVERIFY2(outcome.problem.contains(problem), qPrintable(outcome.problem));
            QVERIFY(!outcome.problem.contains(TELEGRAM_TOKEN));
        }
        QCOMPARE(recorder.count(), std::size_t(attempts));
        const std::vector<std::string> lines = m_log->lines();
        // A failure that is followed by another attempt gets this line: two for three attempts,
        // none for the 401 that is not repeated. The last failure is told by the error line
        // counted next.
        QCOMPARE(std::count_if(
                     lines.begin(), lines.end(),
                     [](const std::string &line) { return line.find("휴대폰 알림 전송 실패") != std::string::npos; }),
                 long(attempts - 1));
        QCOMPARE(std::count_if(lines.begin(), lines.end(),
                               [](const std::string &line) {
                                   return line.rfind("error 휴대폰 알림을 보내지 못했습니다", 0) == 0;
                               }),
                 1L);
        QVERIFY(!any_line_holds(lines, TELEGRAM_TOKEN));
    }

    // A message that waits out its back-off holds none behind it up.
    void a_failing_message_does_not_hold_the_next_one_up()
    {
        HttpsServer server;
        Recorder recorder;
        server.routes().Post(".*", [&](const httplib::Request &request, httplib::Response &response) {
            recorder.add(request);
            // The answer depends on the title in the body, so the first message keeps failing
            // however often it is sent.
            response.status = request.body.find("first") != std::string::npos ? 503 : 200;
        });
        server.start();
        const QString hook = QString::fromStdString(server.origin()) + QStringLiteral("/hook/s3cret-slack");
        PhoneTarget target{PhoneService::slack, hook, {}};
        Outcome first;
        Outcome second;
        // The pause of 2 s is longer than the 1.5 s the second message gets below, so a channel
        // that slept through the back-off before going on would miss the limit.
        HttpsPhoneChannel channel({{2s, 2s}, 5s}, HttpsServer::test_ca_bundle());
        channel.send(target, QStringLiteral("first"), QStringLiteral("a"), PhoneChannel::RETRYING, first.done());
        channel.send(target, QStringLiteral("second"), QStringLiteral("b"), PhoneChannel::RETRYING, second.done());
        QTRY_COMPARE_WITH_TIMEOUT(second.calls.load(), 1, 1500);
        QVERIFY(second.delivered);
        // The first message is still between attempts here, so the channel is destroyed with it
        // pending. Both outcomes are declared earlier and are still there at that moment.
        QCOMPARE(first.calls.load(), 0);
    }

    void targets_that_cannot_be_sent_to_are_refused_before_any_request_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("chat");

        QTest::newRow("plain http webhook")
            << int(PhoneService::discord) << QStringLiteral("http://127.0.0.1:9/api/webhooks/1/x") << QString();
        QTest::newRow("no address") << int(PhoneService::ntfy) << QString() << QString();
        // The token becomes part of the request path, where slashes and dots would lead to another
        // address.
        QTest::newRow("token with a path in it")
            << int(PhoneService::telegram) << QStringLiteral("1:aaaaaaaaaaaaaaaaaaaaaaaa/../../x")
            << QStringLiteral("1");
        QTest::newRow("chat id with a query")
            << int(PhoneService::telegram) << TELEGRAM_TOKEN << QStringLiteral("1&text=x");
        // Token and chat id are well formed in this row, so the service being off is the one
        // reason to refuse.
        QTest::newRow("service off") << int(PhoneService::off) << TELEGRAM_TOKEN << QStringLiteral("1");
    }

    void targets_that_cannot_be_sent_to_are_refused_before_any_request()
    {
        QFETCH(int, service);
        QFETCH(QString, secret);
        QFETCH(QString, chat);

        const PhoneTarget target{PhoneService(service), secret, chat};
        // The same check can be asked without sending; it gives a reason when the target cannot be
        // used.
        QVERIFY(phone_target_problem(target).has_value());
        Outcome outcome;
        HttpsPhoneChannel channel(fast_timings(), HttpsServer::test_ca_bundle());
        channel.send(target, QStringLiteral("t"), QStringLiteral("b"), PhoneChannel::RETRYING, outcome.done());
        // Compared without waiting: a refusal has to call back before send returns.
        QCOMPARE(outcome.calls.load(), 1);
        QVERIFY(!outcome.delivered);
    }
};

QTEST_GUILESS_MAIN(TestHttpsPhoneChannel)
#include "test_https_phone_channel.moc"
