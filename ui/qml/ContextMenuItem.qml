import QtQuick
import QtQuick.Controls.Basic

// An entry of a context menu; a destructive one is red.
MenuItem {
    id: item

    property bool destructive: false

    implicitHeight: 24
    font.pixelSize: 13
    background: Rectangle {
        radius: 4
        color: item.highlighted ? "#007aff" : "transparent"
    }
    contentItem: Text {
        text: item.text
        font: item.font
        color: item.highlighted ? "#ffffff" : item.destructive ? "#d70015" : "#1f1f1f"
        verticalAlignment: Text.AlignVCenter
    }
}
