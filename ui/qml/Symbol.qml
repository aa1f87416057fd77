import QtQuick

// One of our icons, named after the system symbol it stands for.
Image {
    property string name
    property real size: 15

    width: size
    height: size
    sourceSize: Qt.size(size, size)
    fillMode: Image.PreserveAspectFit
    source: name === "" ? "" : "qrc:/korvane/icons/" + name + ".svg"
    smooth: true
}
