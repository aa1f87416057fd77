import QtQuick
import QtQuick.Layouts
import Korvane 1.0

// The popover's root: one of five pages over the application model. It keeps only where the user
// is (page, open panels, the selected device, what is being typed); every change of substance is
// a call on the bridge.
Rectangle {
    id: contentView

    required property AppModelBridge bridge

    property string page: "main"
    property bool more: false
    property string selected: ""
    property string candidate: ""
    property string deviceName: ""
    property bool recording: false
    property bool removeConfirmation: false
    property bool scrollOptions: false

    readonly property ButtonHoverMonitor monitor: bridge.hoverMonitor
    readonly property color primary: "#1f1f1f"
    readonly property color secondary: Qt.rgba(0, 0, 0, 0.5)
    readonly property color tertiary: Qt.rgba(0, 0, 0, 0.26)
    readonly property color accent: "#007aff"

    function back() {
        recording = false
        bridge.recordingShortcut = false
        page = "main"
        removeConfirmation = false
    }
    function goToAdd() {
        page = "add"
    }
    function openAdd() {
        page = "add"
        bridge.startBluetooth()
    }
    function stopRecording() {
        recording = false
        bridge.recordingShortcut = false
    }
    function record(nativeScanCode, key, modifiers, text) {
        if (bridge.record(nativeScanCode, key, modifiers, text))
            recording = false
    }
    function finishAdding() {
        if (bridge.addDevice(candidate, deviceName)) {
            selected = candidate
            candidate = ""
            page = "layout"
        }
    }
    function firstDevice() {
        return bridge.devices.idAt(0)
    }
    // The device's name, followed as the list changes.
    function deviceNamed(id) {
        bridge.devices.revision
        const name = bridge.devices.value(id, "name")
        return name === undefined ? "" : name
    }
    function remembered(id) {
        bridge.devices.revision
        return id !== "" && bridge.devices.contains(id)
    }

    width: 340
    implicitWidth: 340
    implicitHeight: loader.implicitHeight + 16
    color: "#ececec"
    border.width: 1
    border.color: Qt.rgba(0, 0, 0, 0.2)

    Connections {
        target: contentView.bridge.devices
        function onIdsChanged() {
            if (contentView.selected !== "" && !contentView.bridge.devices.contains(contentView.selected))
                contentView.selected = contentView.firstDevice()
        }
    }
    Connections {
        target: contentView.bridge
        // The popover closing ends recording on the model's side; the button follows.
        function onRecordingShortcutChanged() {
            if (!contentView.bridge.recordingShortcut)
                contentView.recording = false
        }
    }

    Loader {
        id: loader
        objectName: "page"
        x: 8
        y: 8
        width: parent.width - 16
        sourceComponent: contentView.page === "main" ? mainPage
                       : contentView.page === "layout" ? arrangementPage
                       : contentView.page === "add" ? addPage
                       : contentView.page === "rename" ? renamePage
                       : helpPage
    }

    Component {
        id: mainPage
        MainPage { view: contentView }
    }
    Component {
        id: arrangementPage
        ArrangementPage { view: contentView }
    }
    Component {
        id: addPage
        AddDevicePage { view: contentView }
    }
    Component {
        id: renamePage
        RenamePage { view: contentView }
    }
    Component {
        id: helpPage
        HelpPage { view: contentView }
    }
}
