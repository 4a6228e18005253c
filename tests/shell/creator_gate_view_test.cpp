// The Creator Gate page, built for a state: the card's three states and the statuses, the connection's
// caption and line, the redirect failure note, the grace stepper's bounds, the entry row and the site rows.

#include "fakes/fake_secret_store.h"
#include "fakes/fake_web_socket_client.h"
#include "fakes/test_world.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "rules/creator/creator_gate_service.h"
#include "rules/creator/creator_gate_store.h"
#include "rules/creator/obs_web_socket_service.h"
#include "shell/creator_gate_view.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;
using namespace morvane::ui;

namespace {

// Tests set state straight on the shared store, OBS service and gate, then settle and read the
// page, so no real connection to OBS is needed. open() must come before any lookup, because the
// harness does not exist until then.
class CreatorGatePageTest : public WorldTest {
protected:
    CreatorGatePageTest() {
        SharedInstances::install<SecretStore>(std::make_unique<FakeSecretStore>());
        SharedInstances::install<WebSocketClient>(std::make_unique<FakeWebSocketClient>());
    }
    void open() {
        h = std::make_unique<Harness>(View(CreatorGateView{}), Size{900, 1600});
        settle();
    }
    // Runs what is already due without moving the clock, then lets the view catch up. The order
    // matters: settling first would show the page as it was before the pending work.
    void settle() {
        world.advance(0);
        h->settle();
    }
    // Like settle(), but time passes too, for changes on the page that take a while to finish.
    void tick(double seconds) {
        world.advance(seconds);
        h->settle();
    }
    bool shows(std::string_view text) { return h->find("Text", text) != nullptr; }
    // Returns each button with exactly this accessibility label, in the order the harness lists
    // them. The nodes belong to the harness, so the tests search again after each step instead of
    // keeping the pointers.
    std::vector<const Node*> buttonsLabelled(std::string_view label) {
        std::vector<const Node*> out;
        for (const Node* b : h->findAll("Button"))
            if (b->accessibilityLabel() == label) out.push_back(b);
        return out;
    }

    CreatorGateStore& store = CreatorGateStore::shared();
    OBSWebSocketService& obs = OBSWebSocketService::shared();
    CreatorGateService& gate = CreatorGateService::shared();
    std::unique_ptr<Harness> h;
};

}  // namespace

TEST_F(CreatorGatePageTest, TheCardReadsOffOpenOrClosedAndTheFailureNoteOnlyWhileOn) {
    // The error is in place before the page opens, so its absence while the gate is off is down to
    // the switch and not to a missing error.
    gate.lastRedirectError = std::string("Google Chrome: timed out.");
    open();
    EXPECT_TRUE(shows("Creator Gate is off"));
    EXPECT_TRUE(h->find("Image", "video.slash"));
    EXPECT_TRUE(shows("NOT RECORDING") || shows("Not recording"));
    // Nothing has set a host or port yet, so these are the store's defaults.
    EXPECT_TRUE(shows("Waiting for OBS on 127.0.0.1:4455."));
    EXPECT_TRUE(shows("OBS uses port 4455 unless you changed it."));
    EXPECT_FALSE(shows("Browser control failed: Google Chrome: timed out."));

    // Switching on is enough to read as closed, since nothing has unlocked the gate.
    store.setEnabled(true);
    settle();
    EXPECT_TRUE(shows("X is closed"));
    EXPECT_TRUE(shows("Browser control failed: Google Chrome: timed out."));

    store.setObsHost("192.0.2.7");
    store.setObsPort(4456);
    obs.isIdentified = true;
    obs.isRecording = true;
    // An error takes the place of the update caption, as the end of this test shows, so it has to
    // be empty for that caption to appear.
    obs.lastError = std::nullopt;
    gate.isGateUnlocked = true;
    settle();
    EXPECT_TRUE(shows("X is open"));
    EXPECT_TRUE(h->find("Image", "lock.open"));
    EXPECT_TRUE(shows("Connected on 192.0.2.7:4456."));
    EXPECT_TRUE(shows("Status updates every 2 seconds."));
    // The service still counts as identified; the error alone replaces the caption.
    obs.lastError = std::string("Not ready");
    settle();
    EXPECT_TRUE(shows("Not ready"));
    EXPECT_FALSE(shows("Status updates every 2 seconds."));
}

TEST_F(CreatorGatePageTest, TheGraceStepperStaysWithinZeroAndThirty) {
    // Collects both stepper buttons in page order: index 0 is Less and index 1 is More. The size
    // check below also proves that the page has just one stepper.
    auto steppers = [&] {
        std::vector<const Node*> out;
        for (const Node* b : h->findAll("Button"))
            if (b->accessibilityLabel() == "Less" || b->accessibilityLabel() == "More") out.push_back(b);
        return out;
    };
    store.setGracePeriodSeconds(45);  // stored above the page's range: shown, and only lowered
    open();
    EXPECT_TRUE(shows("45"));
    ASSERT_EQ(steppers().size(), 2u);
    // More at 45 does nothing: the value neither rises to 46 nor snaps down to 30.
    h->click(*steppers()[1]);
    settle();
    EXPECT_EQ(store.gracePeriodSeconds.get(), 45);
    // Less moves by one even from above the range, so 45 becomes 44 and not 30.
    h->click(*steppers()[0]);
    settle();
    EXPECT_EQ(store.gracePeriodSeconds.get(), 44);

    store.setGracePeriodSeconds(0);
    settle();
    // At the lower bound Less leaves 0 in place, while More below still takes it to 1.
    h->click(*steppers()[0]);
    settle();
    EXPECT_EQ(store.gracePeriodSeconds.get(), 0);
    h->click(*steppers()[1]);
    settle();
    EXPECT_EQ(store.gracePeriodSeconds.get(), 1);
}

TEST_F(CreatorGatePageTest, TheEntryRowIgnoresBlanksAndClosesOnADuplicate) {
    open();
    h->click(h->get("Text", "Add site"));
    tick(1);
    h->type("   \n");
    settle();
    EXPECT_EQ(buttonsLabelled("Cancel").size(), 1u) << "blanks keep the row open";
    // Scheme, capital and path are dropped before comparing, so this is x.com, which the store
    // already gates by default. The count therefore stays at 1.
    h->type("https://X.com/home\n");
    tick(1);
    EXPECT_TRUE(buttonsLabelled("Cancel").empty()) << "a duplicate closes the row";
    EXPECT_EQ(store.gatedSites.get().size(), 1u);

    h->click(h->get("Text", "Add site"));
    tick(1);
    h->type("youtube.com\n");
    tick(1);
    // Has to hold before going on, since the hover and removal below need the second row.
    ASSERT_EQ(store.gatedSites.get().size(), 2u);
    EXPECT_TRUE(shows("youtube.com"));
    EXPECT_TRUE(h->find("Image", "xmark"));
    EXPECT_TRUE(h->find("Image", "globe"));
    EXPECT_TRUE(shows("Sent to the wall while the gate is closed"));

    // The remove button shows under the pointer only.
    EXPECT_TRUE(buttonsLabelled("Remove youtube.com").empty());
    h->hover(h->get("Text", "youtube.com"));
    tick(1);
    ASSERT_EQ(buttonsLabelled("Remove youtube.com").size(), 1u);
    // The pointer is on the other row, so this one keeps its button hidden.
    EXPECT_TRUE(buttonsLabelled("Remove x.com").empty());
    h->click(*buttonsLabelled("Remove youtube.com")[0]);
    tick(1);
    EXPECT_EQ(store.gatedSites.get().size(), 1u);
}

TEST_F(CreatorGatePageTest, ThePasswordFieldSaysWhereThePasswordIsKeptOrWhyItIsNot) {
    // The launch's read of the password answers first: its answer sets where the password is kept.
    world.advance(0);
    // Until this read has finished, its answer could still overwrite the flag set by hand below.
    ASSERT_TRUE(store.isPasswordLoaded.get());
    store.passwordInFile = true;
    open();
    EXPECT_TRUE(shows(CreatorGatePage::passwordInFileNote));
    store.passwordInFile = false;
    settle();
    EXPECT_FALSE(shows(CreatorGatePage::passwordInFileNote));

    const std::string problem =
        "The password couldn't be kept (the secret service did not answer in time): it lasts until Morvane quits.";
    // The page shows the store's text word for word, and clearing it takes the message away again.
    store.passwordProblem = problem;
    settle();
    EXPECT_TRUE(shows(problem));
    store.passwordProblem = std::nullopt;
    settle();
    EXPECT_FALSE(shows(problem));
}
