/*
 * Checks how model changes reach the pages' data. The first test feeds rows straight into a
 * RecordListModel and counts its signals, to tell an update in place from a reset. The second goes
 * through AppModelBridge on a PageRig: it changes the model or delivers Bluetooth snapshots, then
 * reads the bridge's lists, texts and signal counts.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "tests/ui/page_rig.h"
#include "ui/record_list_model.h"

namespace korvane::testing {
namespace {

TEST(RecordListModel, sameIdsChangeValuesInPlaceAndNewIdsResetTheList) {
  RecordListModel list({"deviceId", "name"});
  QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
  QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);
  QSignalSpy ids(&list, &RecordListModel::idsChanged);
  list.setRows({{"a", "A"}, {"b", "B"}});
  // Filling the empty list is already a change of ids, so the counts start at one.
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(ids.count(), 1);

  // One value of one row: only that row and that role are told, so its controls stay.
  list.setRows({{"a", "A"}, {"b", "B2"}});
  EXPECT_EQ(resets.count(), 1);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 1);
  // Argument 2 of dataChanged is the list of roles; "name" is the second field, hence UserRole +
  // 1.
  EXPECT_EQ(changes[0][2].value<QList<int>>(), QList<int>{Qt::UserRole + 1});
  list.setRows({{"a", "A"}, {"b", "B2"}});
  EXPECT_EQ(changes.count(), 1) << "nothing changed, nothing told";

  list.setRows({{"b", "B2"}, {"a", "A"}});
  EXPECT_EQ(resets.count(), 2) << "a new order is a new list";
  EXPECT_EQ(ids.count(), 2);
  EXPECT_EQ(list.idAt(0), "b");
  // Row 2 is past the end of two rows and gives an empty id.
  EXPECT_EQ(list.idAt(2), "");
  EXPECT_EQ(list.value("a", "name"), "A");
  EXPECT_FALSE(list.value("c", "name").isValid());
}

using Bridge = PageRig;

TEST_F(Bridge, followsTheModelsChanges) {
  rememberDevices({{kPhoneA, "iPhone"}});
  open();
  QSignalSpy settings(bridge.get(), &AppModelBridge::settingsChanged);
  QSignalSpy message(bridge.get(), &AppModelBridge::messageChanged);
  RecordListModel& devices = *bridge->devices();
  RecordListModel& candidates = *bridge->candidates();

  EXPECT_EQ(devices.value(QString::fromStdString(kPhoneA.uuidString()), "status"), "未连接");
  // Phone A is remembered and changes its status; phone B is not, so it becomes the one candidate.
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA), readyHost(kPhoneB)}));
  EXPECT_EQ(devices.value(QString::fromStdString(kPhoneA.uuidString()), "status"), "可穿屏");
  ASSERT_EQ(candidates.count(), 1);
  EXPECT_EQ(candidates.value(candidates.idAt(0), "label"), "设备 0B000000");

  model->setPointerSpeed(1.5);
  EXPECT_EQ(settings.count(), 1);
  EXPECT_EQ(bridge->pointerSpeedText(), "150%");
  ASSERT_TRUE(model->addDevice(kPhoneB, "iPad"));
  EXPECT_EQ(candidates.count(), 0) << "a remembered host is no candidate";
  EXPECT_EQ(devices.value(QString::fromStdString(kPhoneB.uuidString()), "symbol"),
            "ipad.landscape");

  model->setMessage(std::string("x"));
  EXPECT_TRUE(bridge->hasMessage());
  bridge->clearMessage();
  EXPECT_FALSE(model->message().has_value());
  // One signal for setting the message and one for clearing it; adding the device in between sent
  // none.
  EXPECT_EQ(message.count(), 2);

  // Ids that are no UUID do nothing.
  EXPECT_FALSE(bridge->addDevice(QStringLiteral("not an id"), QStringLiteral("x")));
  bridge->removeDevice(QStringLiteral("0B000000"));
  // Both devices remain: the add was refused, and the short form of phone B's id removed nothing.
  EXPECT_EQ(model->settings().devices.size(), 2U);
}

}  // namespace
}  // namespace korvane::testing
