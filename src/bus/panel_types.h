// The D-Bus types of the panel's session service (resources/dbus/io.github.qz3panel.Panel1.xml),
// shared by the service's adaptor and the clients' proxy that are generated from that file: the
// XML's QtTypeName annotations name these types.
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

namespace qz3::bus {

using StringMap = QMap<QString, QString>;
using FieldMap = QMap<QString, int>;
// One entry per field of GetFieldCatalogue.
using CatalogueList = QList<QVariantMap>;

// One entry of ListPresets: (name, built in, Setting record).
struct PresetItem {
  QString name;
  bool builtin = false;
  QByteArray setting;
};
// One record ImportPresets left out: (record number from 0, why).
struct SkippedItem {
  uint record = 0;
  QString reason;
};
// One pad of ListPads: (pad name, clip, clip caption).
struct PadItem {
  QString pad;
  int clip = 0;
  QString caption;
};
using PresetList = QList<PresetItem>;
using SkippedList = QList<SkippedItem>;
using PadList = QList<PadItem>;

QDBusArgument& operator<<(QDBusArgument& out, const PresetItem& item);
const QDBusArgument& operator>>(const QDBusArgument& in, PresetItem& item);
QDBusArgument& operator<<(QDBusArgument& out, const SkippedItem& item);
const QDBusArgument& operator>>(const QDBusArgument& in, SkippedItem& item);
QDBusArgument& operator<<(QDBusArgument& out, const PadItem& item);
const QDBusArgument& operator>>(const QDBusArgument& in, PadItem& item);

// Makes the types known to QtDBus; call before the first connection to the bus, so that no
// reply or signal can come in holding a type Qt does not know yet.
void RegisterTypes();

}  // namespace qz3::bus

Q_DECLARE_METATYPE(qz3::bus::PresetItem)
Q_DECLARE_METATYPE(qz3::bus::SkippedItem)
Q_DECLARE_METATYPE(qz3::bus::PadItem)
