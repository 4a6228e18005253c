// The OBS password and a keyring that answers late: on the secret store's own thread, as in the application.

#include "rules/creator/creator_gate_service.h"
#include "rules/creator/creator_gate_store.h"
#include "rules/creator/obs_web_socket_service.h"

#include "fakes/fake_desktop.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_web_socket_client.h"
#include "fakes/test_world.h"
#include "platform/preferences.h"
#include "platform/serial_queue.h"
#include "platform/shared_instances.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

constexpr const char* kPasswordAccount = CreatorGateStore::passwordKey;

class CreatorGatePasswordTest : public test::WorldTest {
protected:
    CreatorGatePasswordTest()
        : sockets(SharedInstances::install<WebSocketClient>(std::make_unique<test::FakeWebSocketClient>())) {
        test::FakeBrowserScripting::install();
        test::FakeWorkspace::install();
        SerialQueue::setRunInlineForTesting(true);
        gate->kept.write(CreatorGateStore::secretService, kPasswordAccount, "kept");
        SharedInstances::install<QueuedSecretStore>(
            QueuedSecretStore::onItsOwnThread([gate = gate] { return std::make_unique<test::HeldSecretStore>(gate); }));
        Preferences::standard().set(CreatorGateStore::enabledKey, true);
    }
    ~CreatorGatePasswordTest() override {
        gate->letThrough();
        SerialQueue::setRunInlineForTesting(false);
    }
    bool until(const std::function<bool()>& done) { return world.loop().runUntil(done, 30); }

    std::shared_ptr<test::SecretStoreGate> gate = std::make_shared<test::SecretStoreGate>();
    test::FakeWebSocketClient& sockets;
};

}  // namespace

// OBS is reached once the kept password is read, not before with none. Typed keys never wait for the
// keyring, and it is handed a value only once typing pauses: while it holds that write, later values wait as
// one, with the last; a keyring that then fails says so under the field, and one that keeps the next value
// clears it.
TEST_F(CreatorGatePasswordTest, OBSWaitsForTheKeptPasswordAndTypingNeverWaitsForTheKeyring) {
    CreatorGateStore store;
    OBSWebSocketService obs;
    CreatorGateService service;
    service.bind(store, obs);
    ASSERT_TRUE(gate->waitForCalls(1));
    world.loop().runPending();
    EXPECT_FALSE(store.isPasswordLoaded.get());
    EXPECT_TRUE(sockets.opened.empty());

    gate->letThrough();
    ASSERT_TRUE(until([&] { return !sockets.opened.empty(); }));
    EXPECT_EQ(store.obsPassword.get(), "kept");
    EXPECT_EQ(store.passwordProblem.get(), std::nullopt);

    {
        std::scoped_lock lock(gate->mutex);
        gate->open = false;
    }
    std::string typed;
    for (const char* key : {"s", "e", "c", "r", "e", "t", "1", "2", "3"}) {
        typed += key;
        store.setObsPassword(typed);
        EXPECT_EQ(store.obsPassword.get(), typed);
        world.advance(0.25);
    }
    {
        std::scoped_lock lock(gate->mutex);
        EXPECT_EQ(gate->started, 1);  // the launch's read alone: nothing is kept while keys come
    }
    world.advance(CreatorGateStore::typingPause - 0.25);
    ASSERT_TRUE(gate->waitForCalls(2));
    for (const char* more : {"secret1234", "secret12345"}) {
        store.setObsPassword(more);
        world.advance(CreatorGateStore::typingPause);
    }
    EXPECT_EQ(QueuedSecretStore::shared().waiting(), 1u);
    {
        std::scoped_lock lock(gate->mutex);
        EXPECT_EQ(gate->started, 2);  // the paused value's write; the two after it wait as one
        gate->failure = "the secret service did not answer in time";
    }
    gate->letThrough();
    ASSERT_TRUE(until([&] { return store.passwordProblem.get().has_value(); }));
    ASSERT_TRUE(until([&] { return gate->made().size() == 3; }));
    EXPECT_EQ(gate->made(), (std::vector<std::string>{"read vx_creatorGate_obsPassword",
                                                      "write vx_creatorGate_obsPassword=secret123",
                                                      "write vx_creatorGate_obsPassword=secret12345"}));
    world.loop().runPending();
    EXPECT_EQ(*store.passwordProblem.get(),
              "The password couldn't be kept (the secret service did not answer in time): it lasts until Morvane quits.");
    EXPECT_EQ(store.obsPassword.get(), "secret12345");

    {
        std::scoped_lock lock(gate->mutex);
        gate->failure.reset();
    }
    store.setObsPassword("secret123456");
    world.advance(CreatorGateStore::typingPause);
    ASSERT_TRUE(until([&] { return !store.passwordProblem.get().has_value(); }));
    EXPECT_EQ(gate->kept.secrets.at({CreatorGateStore::secretService, kPasswordAccount}), "secret123456");
}
