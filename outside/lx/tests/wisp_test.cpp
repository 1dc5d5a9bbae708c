/*
 * Builds real windows from a small markup text and checks them through the element interfaces and
 * plain Win32 calls. The WispFrame tests share a fixture that writes the markup and a text bundle,
 * builds the section Main and closes it again afterwards. The WispMarkup tests do their own setup;
 * they cover a frame with and without a parent, and the errors that bad markup gives. A markup
 * file has to be written before the create call that reads it, and interface pointers are released
 * by the code that asked for them.
 */
#include <gtest/gtest.h>

#include "lx_fixture.h"
#include "pal/codepage.h"
#include "tessel/zvstringbundle.h"

namespace {

using namespace lxtest;

// The tests read these numbers, colours and texts back, so a change here needs the matching
// expectation changed too. Main and Inner are the two sections that a path can pick. Text with one
// leading @ is looked up in the bundle, text with two is literal, and other text is used as it
// stands.
const char kMarkup[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<wisp>
  <topwindow id="Main" width="320" height="240" color="#202830" title="@Title" margin="4,4,4,24">
    <style name="Plain" color="#202830"/>
    <style name="Busy" color="#803020"/>
    <panel id="Area" x="10" y="10" width="200" height="120" color="#000000" margin="1,2,3,4">
      <floatwin id="Small" x="120" y="60" width="64" height="48" color="#00FF00"/>
      <text id="Hint" x="4" y="4" width="100" height="20" text="@@literal" textcolor="#FFFFFF"/>
    </panel>
    <button id="Go" x="220" y="10" width="80" height="24" text="@Go" color="#3060A0" textcolor="#FFFFFF"/>
    <toggle id="Mode" x="220" y="40" width="80" height="24" text="模式" color="#305030" pushedcolor="#60A060"/>
    <checkbox id="Agc" x="220" y="70" width="90" height="20" text="AGC" checked="true"/>
    <label id="Time" x="10" y="140" width="100" height="20" text="00:00"/>
    <radiogroup id="Prior" x="10" y="165" width="200" height="40">
      <radio id="Smooth" x="0" y="0" width="100" height="20" text="Smooth"/>
      <radio id="Sharp" x="0" y="20" width="100" height="20" text="Sharp" selected="true"/>
    </radiogroup>
    <volume id="Vol" x="220" y="100" width="90" height="40" color="#101010"/>
    <netstate id="Net" x="220" y="150" width="50" height="20" levels="0,5" level="3" hidden="true"/>
  </topwindow>
  <frame id="Inner" width="100" height="50" color="#112233"/>
</wisp>
)";

// Gives each test a freshly built Main window, held through one ILxWindow reference.
class WispFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        markup.Write(u"Demo.xml", kMarkup);
        // The bundle is encoded in code page 936, unlike the UTF-8 markup. It supplies the texts
        // for @Title and @Go, so it is written before the window is built.
        markup.root.WriteFile(ZvStringBundle::kDefaultFile,
                              pal::Utf16ToMultiByte(936, u"[Demo]\r\nTitle=演示窗口\r\nGo=开始\r\n"));
        IUnknown* created = nullptr;
        // The path reads as package Demo, file Demo.xml, section Main. On failure the assertion
        // prints the markup error and leaves SetUp, so window stays null.
        ASSERT_EQ(Util::Lx::RawCreateLxElementByWisp(u"Demowisp:Demo.xml|Main", &created, nullptr, u"Demo", 0), S_OK)
            << std::string(Util::Lx::GetLastWispError().begin(), Util::Lx::GetLastWispError().end());
        // The query takes a reference of its own, which keeps the object alive once created is
        // released on the next line.
        created->QueryInterface(IID_ILxWindow, reinterpret_cast<void**>(&window));
        created->Release();
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so window can still be
        // null here.
        if (window != nullptr) {
            window->Close(0);
            window->Release();
        }
    }
    MarkupRoot markup;
    ILxWindow* window = nullptr;
};

// Looks up each element by id and checks three things: the kind it reports, the interfaces it must
// answer, and some that it must refuse.
TEST_F(WispFrame, BuildsEveryElementWithTheInterfacesOfItsKind)
{
    // One element: its id, the kind name expected from GetKind, the interfaces it answers beyond
    // the common ones, and a sample of those it must not answer.
    struct Case {
        const char16_t* id;
        const char* kind;
        std::vector<IID> answers;
        std::vector<IID> refuses;
    };
    // Every element in the table has to answer these five, whatever its kind.
    const std::vector<IID> common = {IID_ILxObject, IID_ILxElement, IID_ILxWin, IID_ILxEventSource, IID_ILxNotifySite};
    // Kinds that look alike differ in their interfaces. A text answers both ILxButton and
    // ILxLabel, while a button refuses ILxLabel and a label refuses ILxButton. A radio answers
    // neither its group's interface nor that of a checkbox.
    const Case cases[] = {
        {u"Area", "panel", {}, {IID_ILxButton, IID_ILxLabel, IID_ILxCheckBox}},
        {u"Small", "floatwin", {}, {IID_ILxButton}},
        {u"Hint", "text", {IID_ILxButton, IID_ILxLabel}, {IID_ILxCheckBox}},
        {u"Go", "button", {IID_ILxButton}, {IID_ILxLabel, IID_ILxRadioGroup}},
        {u"Mode", "toggle", {IID_ILxButton}, {IID_ILxCheckBox}},
        {u"Agc", "checkbox", {IID_ILxCheckBox}, {IID_ILxButton}},
        {u"Time", "label", {IID_ILxLabel}, {IID_ILxButton}},
        {u"Prior", "radiogroup", {IID_ILxRadioGroup}, {IID_ILxCheckBox}},
        {u"Smooth", "radio", {}, {IID_ILxRadioGroup, IID_ILxCheckBox}},
        {u"Vol", "volume", {IID_ILxVolumeCtrl}, {IID_ILxNetState}},
        {u"Net", "netstate", {IID_ILxNetState}, {IID_ILxVolumeCtrl}},
    };
    for (const Case& c : cases) {
        // Names the kind in each failure message, since all rows share the same assertions.
        SCOPED_TRACE(std::string(c.kind));
        ILxObject* object = Find<ILxObject>(window, c.id, IID_ILxObject);
        ASSERT_NE(object, nullptr);
        BSTR kind = nullptr;
        object->GetKind(&kind);
        // The kind names are plain ASCII, so widening them char by char gives the right UTF-16
        // text.
        EXPECT_EQ(Take(kind), std::u16string(c.kind, c.kind + strlen(c.kind)));
        object->Release();
        std::vector<IID> answers = common;
        answers.insert(answers.end(), c.answers.begin(), c.answers.end());
        for (const IID& iid : answers) {
            IUnknown* i = Find<IUnknown>(window, c.id, iid);
            EXPECT_NE(i, nullptr);
            // EXPECT_NE does not end the test, so a missing interface must be skipped here rather
            // than released.
            if (i != nullptr) i->Release();
        }
        for (const IID& iid : c.refuses)
            EXPECT_EQ(Find<IUnknown>(window, c.id, iid), nullptr);
    }
    // An id that is not in the markup gives null, even for an interface that every element
    // answers.
    EXPECT_EQ(Find<IUnknown>(window, u"Nothing", IID_ILxElement), nullptr);
}

// Follows attribute values from the markup to the getters, then changes a few of them to check the
// limits that the setters keep.
TEST_F(WispFrame, TakesGeometryStateAndBundleTextsFromTheMarkup)
{
    HWND hwnd = nullptr;
    window->GetHWND(&hwnd);
    WCHAR title[32] = {};
    GetWindowTextW(hwnd, title, 32);
    // The title went through the bundle: @Title in the markup became the entry Title, converted
    // from code page 936 to UTF-16.
    EXPECT_EQ(std::u16string(title), u"演示窗口");

    ILxButton* go = Find<ILxButton>(window, u"Go", IID_ILxButton);
    BSTR text = nullptr;
    go->GetText(&text);
    EXPECT_EQ(Take(text), u"开始");
    go->Release();
    // A text element has its text read through ILxButton, one of the two extra interfaces it
    // answers.
    ILxButton* hint = Find<ILxButton>(window, u"Hint", IID_ILxButton);
    hint->GetText(&text);
    // The first @ of @@literal only escapes the second, so no bundle entry is looked up and one @
    // remains.
    EXPECT_EQ(Take(text), u"@literal");
    hint->Release();

    ILxElement* area = Find<ILxElement>(window, u"Area", IID_ILxElement);
    SIZE size{};
    POINT position{};
    RECT margins{};
    area->GetSize(&size);
    area->GetPosition(&position);
    area->GetMargins(&margins);
    EXPECT_EQ(size.cx, 200);
    EXPECT_EQ(size.cy, 120);
    EXPECT_EQ(position.x, 10);
    // Margins are listed left first and bottom last: 1,2,3,4 gives left 1 and bottom 4.
    EXPECT_EQ(margins.left, 1);
    EXPECT_EQ(margins.bottom, 4);
    area->Release();
    window->GetMargins(&margins);
    // The window has margins of its own, 4,4,4,24, and they replace the panel's values in the same
    // variable.
    EXPECT_EQ(margins.bottom, 24);

    ILxCheckBox* agc = Find<ILxCheckBox>(window, u"Agc", IID_ILxCheckBox);
    BOOL checked = FALSE;
    agc->IsChecked(&checked);
    EXPECT_TRUE(checked);
    agc->Release();
    ILxRadioGroup* prior = Find<ILxRadioGroup>(window, u"Prior", IID_ILxRadioGroup);
    BSTR selected = nullptr;
    prior->GetSelectedItem(&selected);
    // Sharp is the radio marked selected in the markup, although Smooth comes first.
    EXPECT_EQ(Take(selected), u"Sharp");
    EXPECT_EQ(prior->SelectItem(u"Smooth"), S_OK);
    // A refused id must leave the selection alone, which is why Smooth is still expected below.
    EXPECT_EQ(prior->SelectItem(u"Nothing"), E_INVALIDARG);
    prior->GetSelectedItem(&selected);
    EXPECT_EQ(Take(selected), u"Smooth");
    prior->Release();
    ILxNetState* net = Find<ILxNetState>(window, u"Net", IID_ILxNetState);
    int level = 0;
    net->GetLevel(&level);
    // The markup gives the range 0,5 and level 3, which lies inside it and is kept as it is.
    EXPECT_EQ(level, 3);
    // A level outside the range is clamped rather than refused: 9 becomes 5, the upper end of 0,5.
    net->SetLevel(9);
    net->GetLevel(&level);
    EXPECT_EQ(level, 5) << "clamped to the range";
    // A range whose lower end exceeds its upper end is refused, unlike a level that is merely too
    // high.
    EXPECT_EQ(net->SetLevelRange(3, 1), E_INVALIDARG);
    BOOL hidden = FALSE;
    net->IsHidden(&hidden);
    EXPECT_TRUE(hidden);
    net->Release();
}

// Attributes arrive as strings in a property bag; the two size strings must also take effect as
// the window's minimum size.
TEST_F(WispFrame, KeepsAttributesStylesAndSizeLimits)
{
    IZvData* bag = nullptr;
    ZvCreateData(&bag);
    bag->SetString(u"strMinWidth", u"648");
    bag->SetString(u"strMinHeight", u"420");
    EXPECT_EQ(window->SetAttributes(bag), S_OK);
    bag->Release();
    BSTR value = nullptr;
    ASSERT_EQ(window->GetAttribute(u"strMinHeight", &value), S_OK);
    EXPECT_EQ(Take(value), u"420");
    // A key that was never set is reported as an error instead of an empty value.
    EXPECT_EQ(window->GetAttribute(u"strOther", &value), E_NOT_FOUND);
    SIZE min{};
    window->GetMinSize(&min);
    // The strings 648 and 420 come back as numbers, so setting the attributes also set the size
    // limit.
    EXPECT_EQ(min.cx, 648);
    EXPECT_EQ(min.cy, 420);

    HWND hwnd = nullptr;
    window->GetHWND(&hwnd);
    // Asks for 100 by 100, below the minimum in both directions. The flags make Windows ignore the
    // position and the null z-order argument, so only the size is tested.
    SetWindowPos(hwnd, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, 648) << "no smaller than the minimum";
    // A fixed size binds from above as well: the request for 900 by 900 below has to end at 700 by
    // 500.
    window->SetFixedSize(700, 500);
    SetWindowPos(hwnd, nullptr, 0, 0, 900, 900, SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, 700);
    EXPECT_EQ(r.bottom - r.top, 500);

    EXPECT_EQ(window->SetStyleName(u"Busy"), S_OK);
    // An unknown style name is refused and Busy stays in force, as the name read next and the
    // pixel at the end show.
    EXPECT_EQ(window->SetStyleName(u"Unknown"), E_INVALIDARG);
    window->GetStyleName(&value);
    EXPECT_EQ(Take(value), u"Busy");
    window->Show(SW_SHOW);
    // Sends the pending paint at once, so the pixel is read from a painted window.
    UpdateWindow(hwnd);
    // The point lies inside the 700 by 500 window but beyond its children, which end at x 310 and
    // y 205 at most. It therefore shows the window's own colour, and that must be the one from
    // Busy.
    EXPECT_EQ(PixelAt(hwnd, 400, 400), 0x803020u);
}

// Builds the same section Inner twice: first with no parent, as a popup, then into an existing
// frame object with Main as its parent.
TEST(WispMarkup, BuildsAChildFrameInsideItsParentAndAFloatingOneWithout)
{
    MarkupRoot markup;
    markup.Write(u"Demo.xml", kMarkup);
    IUnknown* floating = nullptr;
    ASSERT_EQ(Util::Lx::RawCreateLxElementByWisp(u"Demowisp:Demo.xml|Inner", &floating, nullptr, u"Demo", 0), S_OK);
    ILxFrame* floatingFrame = nullptr;
    floating->QueryInterface(IID_ILxFrame, reinterpret_cast<void**>(&floatingFrame));
    HWND floatingWindow = nullptr;
    floatingFrame->GetHWND(&floatingWindow);
    EXPECT_EQ(GetParent(floatingWindow), nullptr);
    EXPECT_NE(GetWindowLongPtrW(floatingWindow, GWL_STYLE) & WS_POPUP, 0);
    // No Show call came before this, so building the frame has to make it visible by itself.
    EXPECT_TRUE(IsWindowVisible(floatingWindow));
    ILxWindow* itself = nullptr;
    ASSERT_EQ(floatingFrame->GetTopWindow(&itself), S_OK);
    HWND itsWindow = nullptr;
    itself->GetHWND(&itsWindow);
    // A frame without a parent is its own top window.
    EXPECT_EQ(itsWindow, floatingWindow);
    itself->Release();
    floatingFrame->Close(0);
    floatingFrame->Release();
    floating->Release();

    IUnknown* main = nullptr;
    ASSERT_EQ(Util::Lx::RawCreateLxElementByWisp(u"Demowisp:Demo.xml|Main", &main, nullptr, u"Demo", 0), S_OK);
    ILxFrame* inner = nullptr;
    Util::Lx::CreateObject(IID_ILxFrame, IID_ILxFrame, reinterpret_cast<void**>(&inner));
    ASSERT_NE(inner, nullptr);
    // A bare frame object cannot be made into a window through Create; it gets its content from
    // the markup call below.
    EXPECT_EQ(inner->Create(nullptr, nullptr), E_NOTIMPL);
    ASSERT_EQ(Util::Lx::RawInitLxElementByWisp(u"Demowisp:Demo.xml|Inner", inner, main, u"Demo", 0), S_OK);
    // A frame can be initialised only once, so a second call on the same object fails even with
    // the same section and parent.
    EXPECT_EQ(Util::Lx::RawInitLxElementByWisp(u"Demowisp:Demo.xml|Inner", inner, main, u"Demo", 0), E_UNEXPECTED);
    HWND innerWindow = nullptr, mainWindow = nullptr;
    inner->GetHWND(&innerWindow);
    ILxFrame* mainFrame = nullptr;
    main->QueryInterface(IID_ILxFrame, reinterpret_cast<void**>(&mainFrame));
    mainFrame->GetHWND(&mainWindow);
    EXPECT_EQ(GetParent(innerWindow), mainWindow);
    ILxWindow* top = nullptr;
    ASSERT_EQ(inner->GetTopWindow(&top), S_OK);
    HWND topWindow = nullptr;
    top->GetHWND(&topWindow);
    // With a parent, the top window is the parent's window and no longer the frame itself, in
    // contrast to the floating case above.
    EXPECT_EQ(topWindow, mainWindow);
    top->Release();
    inner->Release();
    mainFrame->Close(0);
    mainFrame->Release();
    main->Release();
}

// Feeds one faulty markup or path per row and compares the result code and the whole error text,
// so any change of wording shows up here.
TEST(WispMarkup, BadMarkupGivesAnErrorThatNamesFileLineAndRule)
{
    // The markup to write, the path to open, and the result and error text expected from it.
    struct Case {
        const char* markup;
        const char16_t* path;
        HRESULT result;
        const char16_t* error;
    };
    // Positions are line and column, both counted from 1, and mostly point at the start of the
    // offending element. In the first rows the opening wisp tag takes 6 columns and the topwindow
    // tag 21, so its first child starts at column 28. Stray text is reported where it ends: hello
    // fills 28 to 32, which gives 33. Faults in the content or a file that cannot be read give
    // E_FAIL, while a path that is malformed, leaves its package or names an unknown one gives
    // E_INVALIDARG.
    const Case cases[] = {
        {"<wisp><topwindow id=\"Main\"></wisp>", u"Demowisp:Bad.xml|Main", E_FAIL, u"Bad.xml:1:30: mismatched tag"},
        {"<wisp>\n<topwindow id=\"Main\">\n  <slider id=\"S\"/>\n</topwindow></wisp>", u"Demowisp:Bad.xml|Main", E_FAIL,
         u"Bad.xml:3:3: <slider> is not an element kind"},
        {"<wisp><topwindow id=\"Main\"><button id=\"B\" widht=\"3\"/></topwindow></wisp>", u"Demowisp:Bad.xml|Main",
         E_FAIL, u"Bad.xml:1:28: <button> has an unknown attribute \"widht\""},
        {"<wisp><topwindow id=\"Main\"><button id=\"B\" width=\"-3\"/></topwindow></wisp>", u"Demowisp:Bad.xml|Main",
         E_FAIL, u"Bad.xml:1:28: <button> attribute \"width\" is not a number 0..100000"},
        {"<wisp><topwindow id=\"Main\"><panel color=\"red\"/></topwindow></wisp>", u"Demowisp:Bad.xml|Main", E_FAIL,
         u"Bad.xml:1:28: <panel> attribute \"color\" is not a colour #RRGGBB"},
        {"<wisp><topwindow id=\"Main\"><panel id=\"A\"/><label id=\"A\"/></topwindow></wisp>", u"Demowisp:Bad.xml|Main",
         E_FAIL, u"Bad.xml:1:43: <label> repeats the id \"A\""},
        {"<wisp><topwindow id=\"Main\"><radio id=\"R\"/></topwindow></wisp>", u"Demowisp:Bad.xml|Main", E_FAIL,
         u"Bad.xml:1:28: <radio> must lie in a <radiogroup>"},
        {"<wisp><topwindow id=\"Main\"><panel hidden=\"yes\"/></topwindow></wisp>", u"Demowisp:Bad.xml|Main", E_FAIL,
         u"Bad.xml:1:28: <panel> attribute \"hidden\" is neither true nor false"},
        {"<wisp><topwindow id=\"Main\"><panel margin=\"1,2\"/></topwindow></wisp>", u"Demowisp:Bad.xml|Main", E_FAIL,
         u"Bad.xml:1:28: <panel> attribute \"margin\" is not 4 numbers separated by commas"},
        {"<wisp><topwindow id=\"Main\">hello</topwindow></wisp>", u"Demowisp:Bad.xml|Main", E_FAIL,
         u"Bad.xml:1:33: text between elements (texts belong in the \"text\" attribute)"},
        {"<!DOCTYPE wisp [<!ENTITY a \"aaaa\">]><wisp/>", u"Demowisp:Bad.xml|Main", E_FAIL,
         u"Bad.xml:1:16: document type declarations are not allowed"},
        {"<layout><topwindow id=\"Main\"/></layout>", u"Demowisp:Bad.xml|Main", E_FAIL,
         u"Bad.xml:1:1: the document element is not <wisp>"},
        {"<wisp><topwindow id=\"Main\"/></wisp>", u"Demowisp:Bad.xml|Other", E_FAIL, u"Bad.xml: no section \"Other\""},
        {"<wisp><box id=\"Main\"/></wisp>", u"Demowisp:Bad.xml|Main", E_FAIL,
         u"Bad.xml:1:7: <box> is not a section (frame or topwindow)"},
        {"", u"Demowisp:Missing.xml|Main", E_FAIL, u"Missing.xml: cannot be read"},
        {"", u"Demowisp:..\\Secret.xml|Main", E_INVALIDARG, u"markup file \"..\\Secret.xml\" leaves its package"},
        {"", u"Demowisp:C:\\Secret.xml|Main", E_INVALIDARG, u"markup file \"C:\\Secret.xml\" leaves its package"},
        {"", u"Otherwisp:Bad.xml|Main", E_INVALIDARG, u"no markup package \"Other\""},
        {"", u"Demo:Bad.xml|Main", E_INVALIDARG,
         u"markup path \"Demo:Bad.xml|Main\" is not <package>wisp:<file>|<section>"},
    };
    MarkupRoot markup;
    for (const Case& c : cases) {
        // Each round overwrites Bad.xml. The rows with empty markup fail because of their path, so
        // the content of the file plays no part in them.
        markup.Write(u"Bad.xml", c.markup);
        // Starts as a non-null dummy, so the check for null below proves that a failed call clears
        // the output itself.
        IUnknown* created = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(Util::Lx::RawCreateLxElementByWisp(c.path, &created, nullptr, u"Demo", 0), c.result) << c.markup;
        EXPECT_EQ(created, nullptr);
        EXPECT_EQ(Util::Lx::GetLastWispError(), c.error) << c.markup;
    }
}

}  // namespace
