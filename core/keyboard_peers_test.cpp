/*
 * Follows the selected host as centrals subscribe, unsubscribe and are chosen by the user.
 * Subscription changes recompute the selection from the preference and the current subscribers,
 * while select() sets both directly. The tests therefore check selectedID() and preferredID()
 * separately, because a preference outlives its host's subscription and an automatic selection
 * never creates one.
 */
#include "core/keyboard_peers.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace korvane {
namespace {

constexpr auto kBoot = KeyboardProtocol::boot;
constexpr auto kReport = KeyboardProtocol::report;

// The text must be a valid UUID, because the parse result is dereferenced without a check.
Uuid id(std::string_view text) {
  return *Uuid::parse(text);
}

const Uuid kA = id("A0000000-0000-4000-8000-000000000001");
const Uuid kB = id("B0000000-0000-4000-8000-000000000002");
const Uuid kC = id("C0000000-0000-4000-8000-000000000003");

TEST(KeyboardPeersTest, NewPeersHoldOnlyThePreference) {
  const KeyboardPeers fresh;
  EXPECT_TRUE(fresh.ids().empty());
  EXPECT_EQ(fresh.preferredID(), std::nullopt);
  EXPECT_EQ(fresh.selectedID(), std::nullopt);

  const KeyboardPeers preferring(kA);
  EXPECT_EQ(preferring.preferredID(), kA);
  // A preference alone selects nothing until that host subscribes.
  EXPECT_EQ(preferring.selectedID(), std::nullopt);
}

TEST(KeyboardPeersTest, IdsAreSortedByText) {
  KeyboardPeers peers;
  peers.subscribe(kB, kReport);
  peers.subscribe(kA, kBoot);
  peers.subscribe(kC, kReport);
  EXPECT_EQ(peers.ids(), (std::vector<Uuid>{kA, kB, kC}));
}

TEST(KeyboardPeersTest, SubscriptionsAreKeptPerProtocol) {
  KeyboardPeers peers;
  peers.subscribe(kA, kReport);
  // Protocols are held in a set, so the repeat adds nothing and one unsubscribe per protocol is
  // enough below.
  peers.subscribe(kA, kReport);
  EXPECT_TRUE(peers.isSubscribed(kA, kReport));
  EXPECT_FALSE(peers.isSubscribed(kA, kBoot));
  EXPECT_FALSE(peers.isSubscribed(kB, kReport));

  peers.unsubscribe(kA, kBoot);  // not subscribed there: the set stays as it was
  EXPECT_TRUE(peers.isSubscribed(kA, kReport));
  EXPECT_EQ(peers.ids(), std::vector<Uuid>{kA});

  peers.subscribe(kA, kBoot);
  peers.unsubscribe(kA, kReport);
  // The boot subscription still keeps the central listed; its entry goes when the last protocol
  // does.
  EXPECT_EQ(peers.ids(), std::vector<Uuid>{kA});
  peers.unsubscribe(kA, kBoot);
  EXPECT_TRUE(peers.ids().empty());
  EXPECT_TRUE(peers.subscriptions().empty());
  EXPECT_EQ(peers.selectedID(), std::nullopt);

  peers.unsubscribe(kB, kReport);  // unknown central
  EXPECT_TRUE(peers.ids().empty());
}

TEST(KeyboardPeersTest, WithoutPreferenceOnlyASingleCentralIsSelected) {
  KeyboardPeers peers;
  peers.subscribe(kA, kReport);
  EXPECT_EQ(peers.selectedID(), kA);
  peers.subscribe(kB, kReport);
  EXPECT_EQ(peers.selectedID(), std::nullopt);
  // Dropping from two centrals to one selects the remaining one, even though it subscribed
  // earlier.
  peers.unsubscribe(kA, kReport);
  EXPECT_EQ(peers.selectedID(), kB);
  EXPECT_EQ(peers.preferredID(), std::nullopt);
}

TEST(KeyboardPeersTest, APreferenceWaitsForItsOwnHost) {
  KeyboardPeers peers(kA);
  peers.subscribe(kB, kReport);
  EXPECT_EQ(peers.selectedID(), std::nullopt);
  // Either protocol makes a host eligible, so a boot subscription satisfies the preference.
  peers.subscribe(kA, kBoot);
  EXPECT_EQ(peers.selectedID(), kA);
  peers.unsubscribe(kA, kBoot);
  EXPECT_EQ(peers.selectedID(), std::nullopt);
  EXPECT_EQ(peers.preferredID(), kA);
}

TEST(KeyboardPeersTest, Select) {
  KeyboardPeers peers;
  peers.subscribe(kA, kReport);
  peers.subscribe(kB, kReport);

  peers.select(kC);  // not subscribed: nothing changes
  EXPECT_EQ(peers.selectedID(), std::nullopt);
  EXPECT_EQ(peers.preferredID(), std::nullopt);

  peers.select(kB);
  EXPECT_EQ(peers.selectedID(), kB);
  EXPECT_EQ(peers.preferredID(), kB);

  peers.select(kC);
  EXPECT_EQ(peers.selectedID(), kB);
  EXPECT_EQ(peers.preferredID(), kB);

  // The choice survives the host leaving and coming back.
  peers.unsubscribe(kB, kReport);
  // kA is now the sole subscriber, yet it is not selected because the preference for kB still
  // stands.
  EXPECT_EQ(peers.selectedID(), std::nullopt);
  peers.subscribe(kB, kBoot);
  EXPECT_EQ(peers.selectedID(), kB);

  // Clearing does not recompute the selection, so it stays absent until a later subscription
  // change or choice.
  peers.select(std::nullopt);
  EXPECT_EQ(peers.selectedID(), std::nullopt);
  EXPECT_EQ(peers.preferredID(), std::nullopt);
}

}  // namespace
}  // namespace korvane
