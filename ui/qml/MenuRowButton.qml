import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

// A full-width row button of the popover: an optional symbol, the title in 13 points, an optional
// trailing symbol, padded 10 by 9 points on a hover surface.
HoverButtonSurface {
    id: row

    property string symbol
    property string text
    property string trailingSymbol
    property string toolTip
    property color textColor: "#1f1f1f"

    implicitHeight: content.implicitHeight + 18
    Layout.fillWidth: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: row.clicked()
    ToolTip.visible: hovering && toolTip !== ""
    ToolTip.delay: 800
    ToolTip.text: toolTip

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 8
        Symbol {
            visible: row.symbol !== ""
            name: row.symbol
            size: 15
            Layout.preferredWidth: 16
        }
        Text {
            text: row.text
            font.pixelSize: 13
            color: row.textColor
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Symbol {
            visible: row.trailingSymbol !== ""
            name: row.trailingSymbol
            size: 10
            opacity: 0.3
        }
    }
}
