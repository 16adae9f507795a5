// The JSON API against a gateway (in this process) and the simulator on a pseudo-terminal:
// commands answer with what the switch confirmed, errors carry the right status, and requests
// that are bad, unknown or not allowed send nothing to the switch.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>

#include "HttpRig.h"

using namespace hmc;
using namespace hmc::test;

namespace {

class HttpApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The simulator starts with three inputs and outputs A and B connected; every test needs
        // the gateway to have read the switch first.
        ASSERT_TRUE(
            sim.Start({"--connected-inputs", "1,2,3", "--connected-outputs", "A,B"}, &error))
            << error;
        ASSERT_TRUE(gw.Start(sim.Pty(), &error)) << error;
        ASSERT_TRUE(gw.WaitOnline()) << "the gateway did not read the switch";
        port = gw.Port();
    }

    SHttpReply Post(const std::string& path, const char* json) {
        return Http(port, "POST", path, json, {{"Content-Type", "application/json"}});
    }

    SimProc sim;
    GatewayRig gw;
    quint16 port = 0;
};

// Index 0 is output A and 1 is output B, as the route checks show, although the API's numeric
// output field counts from 1.
QJsonObject Output(const QJsonObject& state, int o) {
    return state.value("outputs").toArray().at(o).toObject();
}

}  // namespace

TEST_F(HttpApiTest, StateComesFromTheCache) {
    const auto r = Http(port, "GET", "/api/switches/hall");
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QJsonObject s = r.Json();
    EXPECT_EQ(s.value("name").toString(), "hall");
    EXPECT_TRUE(s.value("online").toBool());
    EXPECT_EQ(Output(s, 0).value("input").toInt(), 1);
    EXPECT_TRUE(Output(s, 1).value("display").toBool());
    // toBool(true) makes a missing field fail, so the fourth input must have source present and
    // false.
    EXPECT_FALSE(s.value("inputs").toArray().at(3).toObject().value("source").toBool(true));
    EXPECT_EQ(s.value("device").toObject().value("version").toString(), "1.16");
    // State answers must not be cached.
    EXPECT_EQ(r.headers.at("cache-control"), "no-store");
    const auto all = Http(port, "GET", "/api/switches").Json();
    EXPECT_EQ(all.value("switches").toArray().size(), 1);
}

TEST_F(HttpApiTest, CommandsAnswerWithWhatTheSwitchConfirmed) {
    struct Case {
        const char* path;
        const char* body;
        const char* simState;  // part of the simulator's state line afterwards
        const char* command;
    };
    // Cases run in order and each expected state includes earlier cases, for example route=2,3
    // keeps B on input 3 from the first case. Outputs are named by letter or by number from 1, and
    // an EDID input may be "all".
    const Case cases[] = {
        {"route", R"({"input":3,"output":"B"})", "route=1,3", "route 3->B"},
        {"route", R"({"input":2,"output":1})", "route=2,3", "route 2->A"},
        {"arc", R"({"output":"A","on":true})", "arc=on,off", "arc A on"},
        {"enable", R"({"output":"B","on":false})", "outputs=on,off", "output B off"},
        {"enable", R"({"output":"B","on":true})", "outputs=on,on", "output B on"},
        {"beep", R"({"on":false})", "beep=off", "beep off"},
        {"edid/fixed", R"({"input":2,"edid":4})", "edid=12,04", "edid 2 fixed 4"},
        {"edid/fixed", R"({"input":"all","edid":15})", "edid=12,12,12,12", "edid all fixed 15"},
        {"edid/copy", R"({"input":4,"output":"A"})", "edid=12,12,12,0F", "edid 4 copy A"},
    };
    const std::size_t sentBefore = sim.SettingsRead().size();
    for (const auto& c : cases) {
        const auto r = Post(std::string("/api/switches/hall/") + c.path, c.body);
        ASSERT_EQ(r.status, 200) << c.path << " " << c.body << ": " << r.body.toStdString();
        const QJsonObject o = r.Json();
        EXPECT_EQ(o.value("result").toString(), "confirmed");
        EXPECT_EQ(o.value("command").toString().toStdString(), c.command);
        // The simulator's own state line confirms the switch changed, not just the gateway's
        // answer.
        EXPECT_NE(sim.Control("state").find(c.simState), std::string::npos)
            << c.body << " -> " << sim.Control("state");
    }
    // One frame on the line per command.
    EXPECT_EQ(sim.SettingsRead().size(), sentBefore + std::size(cases));
    // The answer's state already shows the change (from the confirmed exchange).
    const auto r = Post("/api/switches/hall/route", R"({"input":4,"output":"A"})");
    // Output index 0 is A, so input 4 shows the routing just posted.
    EXPECT_EQ(Output(r.Json().value("state").toObject(), 0).value("input").toInt(), 4);
}

TEST_F(HttpApiTest, BadRequestsAreRefusedAndNothingIsSent) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        const char* type;
        int status;
    };
    // Out-of-range, fractional or string inputs, unknown or numeric-out-of-range outputs, missing
    // fields, broken JSON and an array body give 400; text/plain gives 415; an unknown switch or
    // action 404; a wrong method 405.
    const Case cases[] = {
        {"POST", "/api/switches/hall/route", R"({"input":5,"output":"A"})", "application/json",
         400},
        {"POST", "/api/switches/hall/route", R"({"input":0,"output":"A"})", "application/json",
         400},
        {"POST", "/api/switches/hall/route", R"({"input":1.5,"output":"A"})", "application/json",
         400},
        {"POST", "/api/switches/hall/route", R"({"input":"3","output":"A"})", "application/json",
         400},
        {"POST", "/api/switches/hall/route", R"({"input":1,"output":"C"})", "application/json",
         400},
        {"POST", "/api/switches/hall/route", R"({"input":1,"output":3})", "application/json", 400},
        {"POST", "/api/switches/hall/route", R"({"input":1})", "application/json", 400},
        {"POST", "/api/switches/hall/route", R"({"input":1,"output":"A")", "application/json", 400},
        {"POST", "/api/switches/hall/route", R"([1,"A"])", "application/json", 400},
        {"POST", "/api/switches/hall/route", R"({"input":1,"output":"A"})", "text/plain", 415},
        {"POST", "/api/switches/hall/arc", R"({"output":"A"})", "application/json", 400},
        {"POST", "/api/switches/hall/arc", R"({"output":"A","on":"yes"})", "application/json", 400},
        {"POST", "/api/switches/hall/beep", R"({})", "application/json", 400},
        {"POST", "/api/switches/hall/edid/fixed", R"({"input":1,"edid":16})", "application/json",
         400},
        {"POST", "/api/switches/hall/edid/fixed", R"({"input":5,"edid":1})", "application/json",
         400},
        {"POST", "/api/switches/hall/edid/copy", R"({"input":1,"output":"C"})", "application/json",
         400},
        {"POST", "/api/switches/studio/route", R"({"input":1,"output":"A"})", "application/json",
         404},
        {"POST", "/api/switches/hall/teleport", R"({})", "application/json", 404},
        {"GET", "/api/switches/hall/route", "", "", 405},
        {"DELETE", "/api/switches/hall", "", "", 405},
        {"GET", "/api/nothing", "", "", 404},
        {"GET", "/nothing.html", "", "", 404},
    };
    const auto before = sim.SettingsRead();
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> h;
        // An empty type string means no Content-Type header at all.
        if (*c.type) h.emplace_back("Content-Type", c.type);
        const auto r = Http(port, c.method, c.path, c.body, h);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
        if (r.status >= 400) {
            // Every error answer carries a non-empty message in JSON.
            EXPECT_FALSE(r.Json().value("message").toString().isEmpty()) << c.path << c.body;
        }
    }
    // Waiting 300 ms lets any frame the gateway might still send reach the simulator before the
    // record is compared.
    ProcessEventsFor(300);
    EXPECT_EQ(sim.SettingsRead(), before);
}

TEST_F(HttpApiTest, RefusedTimedOutAndOfflineHaveTheirStatus) {
    // The injected fault makes the switch refuse the arc command, which the API reports as 409
    // with error "refused".
    ASSERT_EQ(sim.Control("fault 10 01=wrong:P0=01"), "OK");
    auto r = Post("/api/switches/hall/arc", R"({"output":"B","on":true})");
    EXPECT_EQ(r.status, 409) << r.body.toStdString();
    EXPECT_EQ(r.Json().value("error").toString(), "refused");

    ASSERT_EQ(sim.Control("faults clear"), "OK");
    // With this fault the route command gets no answer, so the gateway gives up and the client
    // receives 504 "timeout".
    ASSERT_EQ(sim.Control("fault 02 03=silent"), "OK");
    r = Post("/api/switches/hall/route", R"({"input":2,"output":"B"})");
    EXPECT_EQ(r.status, 504) << r.body.toStdString();
    EXPECT_EQ(r.Json().value("error").toString(), "timeout");
    ASSERT_EQ(sim.Control("faults clear"), "OK");

    sim.Stop();
    // The service must have noticed the lost switch before the POST, so the 503 "offline" comes
    // without a command on the line, and the cached state reads offline.
    ASSERT_TRUE(PollUntil([&] { return !gw.Service().State().online; }, 10000));
    const auto before = sim.SettingsRead();
    r = Post("/api/switches/hall/route", R"({"input":2,"output":"B"})");
    EXPECT_EQ(r.status, 503) << r.body.toStdString();
    EXPECT_EQ(r.Json().value("error").toString(), "offline");
    EXPECT_FALSE(Http(port, "GET", "/api/switches/hall").Json().value("online").toBool(true));
}

TEST_F(HttpApiTest, ResetReportsEachStep) {
    Post("/api/switches/hall/route", R"({"input":3,"output":"B"})");
    const auto r = Post("/api/switches/hall/reset", "");
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QJsonArray steps = r.Json().value("steps").toArray();
    // Reset is five steps, each confirmed, ending with both outputs on input 1 and ARC off, which
    // undoes the route set above.
    ASSERT_EQ(steps.size(), 5);
    for (const auto& s : steps) EXPECT_EQ(s.toObject().value("result").toString(), "confirmed");
    EXPECT_NE(sim.Control("state").find("route=1,1 arc=off,off"), std::string::npos);
}

TEST_F(HttpApiTest, PresetsAreSavedListedRecalledAndDeleted) {
    auto r = Post(
        "/api/switches/hall/presets",
        R"({"name":"会議","route":{"A":3,"B":2},"arc":{"A":true},"enable":{"B":true},"edid":{"1":4}})");
    ASSERT_EQ(r.status, 201) << r.body.toStdString();
    r = Post("/api/switches/hall/presets", R"({"name":"now","capture":true})");
    ASSERT_EQ(r.status, 201) << r.body.toStdString();
    EXPECT_EQ(r.Json().value("preset").toObject().value("route").toObject().value("A").toInt(), 1);

    const auto list = Http(port, "GET", "/api/switches/hall/presets").Json();
    ASSERT_EQ(list.value("presets").toArray().size(), 2);

    // The first preset's name, percent-encoded in the path; the steps below match that preset's
    // fields.
    const std::string recall = "/api/switches/hall/presets/%E4%BC%9A%E8%AD%B0/recall";
    r = Post(recall, "");
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QJsonArray steps = r.Json().value("steps").toArray();
    // Steps come in a fixed order, EDID first and routing third.
    ASSERT_EQ(steps.size(), 5);
    EXPECT_EQ(steps.at(0).toObject().value("command").toString(), "edid 1 fixed 4");
    EXPECT_EQ(steps.at(2).toObject().value("command").toString(), "route 3->A");
    EXPECT_NE(sim.Control("state").find("route=3,2 arc=on,off"), std::string::npos)
        << sim.Control("state");

    // A step that fails stops the recall and says which.
    ASSERT_EQ(sim.Control("fault 02 03=wrong:P0=01"), "OK");
    r = Post(recall, "");
    EXPECT_EQ(r.status, 409);
    // Three of the five steps are listed after the fault, with status 409.
    EXPECT_EQ(r.Json().value("steps").toArray().size(), 3);
    ASSERT_EQ(sim.Control("faults clear"), "OK");

    // Deleting twice gives 204 then 404; recalling an unknown preset gives 404; routing to input 7
    // is refused with 400; PUT to the new name y answers 200 and GET reads its route back.
    EXPECT_EQ(Http(port, "DELETE", "/api/switches/hall/presets/now").status, 204);
    EXPECT_EQ(Http(port, "DELETE", "/api/switches/hall/presets/now").status, 404);
    EXPECT_EQ(Post("/api/switches/hall/presets/nope/recall", "").status, 404);
    EXPECT_EQ(Post("/api/switches/hall/presets", R"({"name":"x","route":{"A":7}})").status, 400);
    EXPECT_EQ(Http(port, "PUT", "/api/switches/hall/presets/y", R"({"route":{"B":4}})",
                   {{"Content-Type", "application/json"}})
                  .status,
              200);
    EXPECT_EQ(Http(port, "GET", "/api/switches/hall/presets/y")
                  .Json()
                  .value("preset")
                  .toObject()
                  .value("route")
                  .toObject()
                  .value("B")
                  .toInt(),
              4);
}

TEST_F(HttpApiTest, EventsCarryCommandsAndFrontPanelChanges) {
    EventReader events;
    ASSERT_TRUE(events.Open(port));
    // The stream answers 200 and sends a first event naming the switch before anything changes.
    EXPECT_EQ(events.Status(), 200);
    ASSERT_TRUE(PollUntil([&] { return !events.Events().empty(); }, 3000));
    EXPECT_EQ(events.Events()[0].value("switch").toString(), "hall");

    Post("/api/switches/hall/route", R"({"input":3,"output":"B"})");
    // Scans every event received so far, not only the latest, for output out showing input.
    auto seen = [&](int out, int input) {
        for (const auto& e : events.Events())
            if (Output(e.value("state").toObject(), out).value("input").toInt() == input)
                return true;
        return false;
    };
    EXPECT_TRUE(PollUntil([&] { return seen(1, 3); }, 3000));
    // The front panel: the gateway sees it at its next poll (500 ms here).
    ASSERT_EQ(sim.Control("route A 4"), "OK");
    EXPECT_TRUE(PollUntil([&] { return seen(0, 4); }, 3000));
    // Offline.
    sim.Stop();
    EXPECT_TRUE(PollUntil(
        [&] {
            // toBool(true) makes an event without the field count as online, so only an explicit
            // false ends the poll.
            return !events.Events().back().value("state").toObject().value("online").toBool(true);
        },
        10000));
}

TEST_F(HttpApiTest, AClientLeavingMidCommandLosesOnlyItsAnswer) {
    // The switch answers late; the client is gone by then.
    ASSERT_EQ(sim.Control("fault 02 03=late:400,times=1"), "OK");
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(PollUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 3000));
        const QByteArray body = R"({"input":4,"output":"B"})";
        s.write(
            "POST /api/switches/hall/route HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // The request is fully written and given a moment to arrive before abort drops the
        // connection, so the server is mid-command when the client leaves.
        PollUntil([&] { return s.bytesToWrite() == 0; }, 1000);
        ProcessEventsFor(50);
        s.abort();
    }
    // The command still runs to its end; the next client is served as usual.
    EXPECT_TRUE(PollUntil([&] { return gw.Service().State().route[1] == 4; }, 5000));
    const auto r = Post("/api/switches/hall/route", R"({"input":2,"output":"B"})");
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
}
