/*
 * Streams three D-Bus structures and registers them with QtDBus. Each item's operator<< and
 * operator>> hand the same fields, in the same order, to WriteStructure or ReadStructure, so the
 * field order is the structure's D-Bus signature and what one side writes the other reads back.
 * RegisterTypes registers the item types and their containers with the D-Bus type system, then
 * registers the container aliases under qualified names.
 */
#include "bus/panel_types.h"

#include <QDBusMetaType>

namespace qz3::bus {
namespace {

// A D-Bus structure of the given fields, in their order.
template <class... Fields>
QDBusArgument& WriteStructure(QDBusArgument& out, const Fields&... fields) {
  // The fold expression streams the fields between beginStructure and endStructure, so the
  // structure's members follow the order of the arguments.
  out.beginStructure();
  (out << ... << fields);
  out.endStructure();
  return out;
}

template <class... Fields>
const QDBusArgument& ReadStructure(const QDBusArgument& in, Fields&... fields) {
  in.beginStructure();
  (in >> ... >> fields);
  in.endStructure();
  return in;
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& out, const PresetItem& item) {
  // The reader below takes these three fields in the same order; change both together, because
  // that order is the structure's signature.
  return WriteStructure(out, item.name, item.builtin, item.setting);
}

const QDBusArgument& operator>>(const QDBusArgument& in, PresetItem& item) {
  return ReadStructure(in, item.name, item.builtin, item.setting);
}

QDBusArgument& operator<<(QDBusArgument& out, const SkippedItem& item) {
  return WriteStructure(out, item.record, item.reason);
}

const QDBusArgument& operator>>(const QDBusArgument& in, SkippedItem& item) {
  return ReadStructure(in, item.record, item.reason);
}

QDBusArgument& operator<<(QDBusArgument& out, const PadItem& item) {
  return WriteStructure(out, item.pad, item.clip, item.caption);
}

const QDBusArgument& operator>>(const QDBusArgument& in, PadItem& item) {
  return ReadStructure(in, item.pad, item.clip, item.caption);
}

void RegisterTypes() {
  qDBusRegisterMetaType<StringMap>();
  qDBusRegisterMetaType<FieldMap>();
  qDBusRegisterMetaType<CatalogueList>();
  qDBusRegisterMetaType<PresetItem>();
  qDBusRegisterMetaType<PresetList>();
  qDBusRegisterMetaType<SkippedItem>();
  qDBusRegisterMetaType<SkippedList>();
  qDBusRegisterMetaType<PadItem>();
  qDBusRegisterMetaType<PadList>();
  // The generated adaptor and proxy name the types as the XML's annotations do.
  qRegisterMetaType<StringMap>("qz3::bus::StringMap");
  qRegisterMetaType<FieldMap>("qz3::bus::FieldMap");
  qRegisterMetaType<CatalogueList>("qz3::bus::CatalogueList");
  qRegisterMetaType<PresetList>("qz3::bus::PresetList");
  qRegisterMetaType<SkippedList>("qz3::bus::SkippedList");
  qRegisterMetaType<PadList>("qz3::bus::PadList");
}

}  // namespace qz3::bus
