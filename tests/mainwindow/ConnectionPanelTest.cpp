// The COM port list, the connect button, link loss and the control mode, with a scripted
// enumeration on the virtual kit.

#include "pages/CMessageDlg.h"
#include "tests/support/Session.h"

namespace hmc::test {
namespace {

// Panel fixture: its helpers read the port list, script what the enumeration returns and advance
// virtual time by one refresh period.
class Panel : public Session {
protected:
    // Collects the text of every port list entry in list order, so a whole list can be compared
    // with one expected vector.
    std::vector<std::string> Items() {
        std::vector<std::string> v;
        for (int i = 0; i < main->ListCount(IDC_PORT_LIST); ++i)
            v.push_back(main->ListText(IDC_PORT_LIST, i));
        return v;
    }
    // Only replaces the scripted names; the list changes only when the next refresh reads them.
    void Ports(std::vector<std::string> names) { ports.names = std::move(names); }
    // Running the kit for one PORT_REFRESH_MS lets the refresh timer fire once, so the list is
    // rebuilt from ports.names.
    void Refresh() { kit.RunFor(PORT_REFRESH_MS); }
    // Chooses each entry whose text matches; an ASSERT_TRUE failure inside this void helper
    // returns from the helper only, and the test goes on.
    void Select(const std::string& text) {
        for (int i = 0; i < main->ListCount(IDC_PORT_LIST); ++i) {
            if (main->ListText(IDC_PORT_LIST, i) == text) {
                ASSERT_TRUE(main->ChooseListItem(IDC_PORT_LIST, i));
            }
        }
    }
};

TEST_F(Panel, ListFollowsThePortsAndKeepsTheSelection) {
    // The names come unsorted; the list shows only "COM<n>" sorted by number, and its first entry,
    // COM3, is selected.
    Ports({"USB Serial (COM5)", "Communications Port (COM3)"});
    Refresh();
    EXPECT_EQ(Items(), (std::vector<std::string>{"COM3", "COM5"}));
    EXPECT_EQ(main->Text(IDC_PORT_LIST), "COM3");

    // COM5 is selected before COM4 is added, so keeping the selection means following the text:
    // COM5 moves from index 1 to index 2.
    Select("COM5");
    Ports({"USB Serial (COM5)", "Communications Port (COM3)", "USB Serial (COM4)"});
    Refresh();
    EXPECT_EQ(Items(), (std::vector<std::string>{"COM3", "COM4", "COM5"}));
    EXPECT_EQ(main->Text(IDC_PORT_LIST), "COM5");
    // Each item tells which device it is, also after the list was rebuilt around it.
    EXPECT_EQ(main->ListItemTip(IDC_PORT_LIST, 0), "Communications Port (COM3)\n/dev/null");
    // Each tip is the full display name, a newline and a second line that is /dev/null for every
    // port here.
    EXPECT_EQ(main->ListItemTip(IDC_PORT_LIST, 1), "USB Serial (COM4)\n/dev/null");
    EXPECT_EQ(main->ListItemTip(IDC_PORT_LIST, 2), "USB Serial (COM5)\n/dev/null");

    // The same set in another order leaves the list alone.
    Ports({"USB Serial (COM4)", "USB Serial (COM5)", "Communications Port (COM3)"});
    Refresh();
    EXPECT_EQ(Items(), (std::vector<std::string>{"COM3", "COM4", "COM5"}));
    // Index 2 is still COM5, because a reordered but equal set triggers no rebuild.
    EXPECT_EQ(main->ListSelection(IDC_PORT_LIST), 2);

    // The selected port goes away: the list is rebuilt with its first item selected.
    Ports({"Communications Port (COM3)", "USB Serial (COM4)"});
    Refresh();
    EXPECT_EQ(Items(), (std::vector<std::string>{"COM3", "COM4"}));
    EXPECT_EQ(main->Text(IDC_PORT_LIST), "COM3");

    // With nothing enumerated, the list empties and ShownPortCount drops to 0.
    Ports({});
    Refresh();
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(dlg->ShownPortCount(), 0);
    // Set up before the click, because the link message appears while the click runs.
    OkMessageAt(kit.NowMs());
    main->Click(IDC_COM_CONNECT);
    EXPECT_EQ(state().messageText, "COMポート未接続です");
    EXPECT_EQ(state().serialConnected, 0);
    EXPECT_EQ(serial.opens, 1);  // an empty list asks for port 0, which never opens
    // A failed connect leaves the refresh timer running, so ports that appear later are still
    // listed.
    EXPECT_TRUE(main->TimerRunning(TIMER_PORT_REFRESH));
}

// A failing refresh keeps COM7 instead of emptying the list, unlike the empty enumeration above;
// the next good refresh replaces it.
TEST_F(Panel, AFailingEnumerationLeavesTheListAsItWas) {
    Ports({"USB Serial (COM7)"});
    Refresh();
    ports.fails = true;
    Refresh();
    EXPECT_EQ(Items(), std::vector<std::string>{"COM7"});
    ports.fails = false;
    Ports({"USB Serial (COM8)"});
    Refresh();
    EXPECT_EQ(Items(), std::vector<std::string>{"COM8"});
}

// Each display name is refreshed on its own, and the single item must read as given. Worked
// example: COM300 gives 300 - 256 = 44.
TEST_F(Panel, PortNumbersFromDisplayNames) {
    struct Case {
        const char* name;
        const char* item;
    };
    const Case cases[] = {
        {"USB Serial (COM1)", "COM1"}, {"x (COM12)", "COM12"},
        {"x (COM255)", "COM255"},      {"x (COM300)", "COM44"},  // numbers are taken modulo 256
        {"x (COM1x)", "COM10"},  // a stray character counts as 0 in its place
        {"ttyUSB0", "COM0"},     // no "(COM": nothing to read
        {"x (COM12", "COM0"},    // no closing parenthesis
    };
    for (const Case& c : cases) {
        Ports({c.name});
        Refresh();
        EXPECT_EQ(Items(), std::vector<std::string>{c.item}) << c.name;
    }
    // Called directly, strings without "(COM", including bare digits, give 0.
    EXPECT_EQ(CHDMIMatrixDlg::ParsePortNumber(""), 0);
    EXPECT_EQ(CHDMIMatrixDlg::ParsePortNumber("1234"), 0);
    EXPECT_EQ(CHDMIMatrixDlg::ParsePortNumber("a"), 0);
}

// 300 names are enumerated, but only 256 are shown.
TEST_F(Panel, MoreThan256PortsAreCut) {
    std::vector<std::string> names;
    // i % 200 + 1 gives COM2 for i = 1, COM200 for i = 199, COM1 for i = 200 and COM101 for i =
    // 300, so numbers repeat.
    for (int i = 1; i <= 300; ++i) names.push_back("p (COM" + std::to_string(i % 200 + 1) + ")");
    Ports(names);
    Refresh();
    EXPECT_EQ(dlg->ShownPortCount(), 256);
    EXPECT_LE(main->ListCount(IDC_PORT_LIST), 256);
    // After this refresh, the list shows COM3.
    EXPECT_EQ(main->Text(IDC_PORT_LIST), "COM3");
}

// While connected, the list is disabled and the refresh timer is stopped, so enumeration changes
// stay unseen.
TEST_F(Panel, ConnectedListIsFrozenAndLinkLossResumesWithoutAMessage) {
    Ports({"p (COM3)", "p (COM9)"});
    Refresh();
    Select("COM9");
    // Connect opens the selected port, COM9, not the first entry, COM3.
    Connect();
    EXPECT_EQ(serial.openedCom, 9);
    EXPECT_EQ(serial.monitors, 1);
    EXPECT_EQ(main->Text(IDC_COM_CONNECT), "未接続");
    EXPECT_FALSE(main->Enabled(IDC_PORT_LIST));
    EXPECT_FALSE(main->TimerRunning(TIMER_PORT_REFRESH));
    // Snapshot of the enumeration calls; any refresh during the next 3 s would raise the count.
    const int calls = ports.calls;
    Ports({"p (COM3)", "p (COM4)", "p (COM9)"});
    kit.RunFor(3000);
    EXPECT_EQ(ports.calls, calls);
    EXPECT_EQ(Items(), (std::vector<std::string>{"COM3", "COM9"}));

    // The monitor reports the link lost.
    main->PostMessage(WM_SERIAL_CLOSED, 1, 0);
    // Delivers the posted notice, so the link-loss handling runs before the checks.
    kit.RunPending();
    EXPECT_EQ(state().serialConnected, 0);
    EXPECT_EQ(main->Text(IDC_COM_CONNECT), "接続");
    EXPECT_TRUE(main->Enabled(IDC_PORT_LIST));
    // Link loss shows no popup, unlike the failed connect in the first test.
    EXPECT_EQ(MessagesShown(), 0);
    // Refreshing resumes: the COM4 queued while connected now appears, and COM9 stays selected.
    Refresh();
    EXPECT_EQ(Items(), (std::vector<std::string>{"COM3", "COM4", "COM9"}));
    EXPECT_EQ(main->Text(IDC_PORT_LIST), "COM9");
    // A repeated notice, or one with another parameter, changes nothing visible.
    main->PostMessage(WM_SERIAL_CLOSED, 1, 0);
    main->PostMessage(WM_SERIAL_CLOSED, 0, 0);
    kit.RunPending();
    EXPECT_EQ(main->Text(IDC_COM_CONNECT), "接続");
    EXPECT_EQ(MessagesShown(), 0);
}

// A click while connected disconnects: the serial link stops once and port refreshing restarts.
TEST_F(Panel, DisconnectByButtonAndFailedOpen) {
    Connect();
    main->Click(IDC_COM_CONNECT);
    EXPECT_EQ(state().serialConnected, 0);
    EXPECT_EQ(serial.stops, 1);
    EXPECT_TRUE(main->TimerRunning(TIMER_PORT_REFRESH));

    // A failed open gives the same message as an empty list and leaves the panel ready to retry.
    serial.openSucceeds = false;
    OkMessageAt(kit.NowMs());
    main->Click(IDC_COM_CONNECT);
    EXPECT_EQ(state().messageText, "COMポート未接続です");
    EXPECT_EQ(main->Text(IDC_COM_CONNECT), "接続");
    EXPECT_TRUE(main->Enabled(IDC_PORT_LIST));
}

// Switching to TCP mode closes the COM link, disables every COM control and enables the TCP
// controls.
TEST_F(Panel, ControlModeSwitchesTheLinks) {
    Connect();
    main->Click(IDC_TCP_MODE);
    EXPECT_EQ(state().controlMode, CONTROL_MODE_TCP);
    EXPECT_EQ(state().serialConnected, 0);
    EXPECT_EQ(serial.stops, 1);
    EXPECT_EQ(main->Text(IDC_COM_CONNECT), "接続");
    for (int id : {IDC_COM_GROUP, IDC_PORT_LABEL, IDC_COM_CONNECT, IDC_PORT_LIST})
        EXPECT_FALSE(main->Enabled(id)) << id;
    for (int id : {IDC_TCP_CONNECT, IDC_TCP_GROUP, IDC_SWITCHER_LABEL, IDC_SEARCH, IDC_CONFIG,
                   IDC_SWITCHER_LIST})
        EXPECT_TRUE(main->Enabled(id)) << id;
    // Leaving COM mode while connected leaves the refresh stopped, also after coming back.
    EXPECT_FALSE(main->TimerRunning(TIMER_PORT_REFRESH));
    // A TCP link is faked here, so that switching back to COM mode shows it being dropped and its
    // button text reset.
    state().tcpConnected = 1;
    main->Click(IDC_COM_MODE);
    EXPECT_EQ(state().tcpConnected, 0);
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "接続");
    EXPECT_TRUE(main->Enabled(IDC_PORT_LIST));
    EXPECT_FALSE(main->TimerRunning(TIMER_PORT_REFRESH));
}

}  // namespace
}  // namespace hmc::test
