'''A stand-in for the system's disk service (UDisks2) on a test's own system bus.

Its block devices and drives come from the parameter "json": {"cards": [{"name", "device",
"image", "size", "model", "bus", "partitions"}], "refuse": ERROR-NAME, "delay": SECONDS}. Each card's Block
hands out a descriptor of its image, opened when the mock starts (so that the image may be
made unreadable afterwards, as a device node is to a user); with "refuse", OpenDevice fails
with that error, as polkit's refusal does; with "delay", it answers that much later, as
polkit does once the password is given. Plug and Unplug (org.quorvane.Test) put a card in
and take it out again, with the signals the service gives; OpenCount tells how many times
OpenDevice was called, OpenFlags the "flags" each call gave (a call for direct reads gets
a descriptor opened so, where the image's file system allows it).
'''

import json
import os
import time

import dbus
import dbusmock

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
IS_OBJECT_MANAGER = True
SYSTEM_BUS = True

BLOCK = 'org.freedesktop.UDisks2.Block'
DRIVE = 'org.freedesktop.UDisks2.Drive'
PARTITION = 'org.freedesktop.UDisks2.Partition'
TEST = 'org.quorvane.Test'

CARDS = {}
STATE = {'refuse': '', 'opened': 0, 'delay': 0, 'flags': []}


def device_bytes(path):
    return dbus.ByteArray(path.encode() + b'\0')


def open_device(card):
    def method(self, mode, options):
        STATE['opened'] += 1
        flags = int(options.get('flags', 0))
        STATE['flags'].append(flags)
        # As long as a person takes to give the password.
        time.sleep(STATE['delay'])
        if STATE['refuse']:
            raise dbus.exceptions.DBusException('Not authorized to perform operation',
                                                name=STATE['refuse'])
        if mode != 'r':
            raise dbus.exceptions.DBusException('only read-only here, asked ' + mode,
                                                name='org.freedesktop.UDisks2.Error.Failed')
        if flags & os.O_DIRECT:
            if card['direct_fd'] is None:
                raise dbus.exceptions.DBusException('Error opening device: Invalid argument',
                                                    name='org.freedesktop.UDisks2.Error.Failed')
            return dbus.types.UnixFd(card['direct_fd'])
        return dbus.types.UnixFd(card['fd'])
    return method


def object_paths(card):
    drive = '/org/freedesktop/UDisks2/drives/' + card['name']
    block = '/org/freedesktop/UDisks2/block_devices/' + card['name']
    parts = ['/org/freedesktop/UDisks2/block_devices/' + p for p in card.get('partitions', [])]
    return drive, block, parts


def plug(mock, name):
    card = CARDS[name]
    drive, block, parts = object_paths(card)
    removable = card.get('bus', 'usb') != 'ata'
    mock.AddObject(drive, DRIVE, {
        'Model': dbus.String(card.get('model', ''), variant_level=1),
        'Vendor': dbus.String('', variant_level=1),
        'Removable': dbus.Boolean(removable, variant_level=1),
        'MediaRemovable': dbus.Boolean(removable, variant_level=1),
        'ConnectionBus': dbus.String(card.get('bus', 'usb'), variant_level=1),
        'Size': dbus.UInt64(card.get('size', 0), variant_level=1),
    }, [])
    mock.object_manager_emit_added(drive)
    mock.AddObject(block, BLOCK, {
        'Device': device_bytes(card['device']),
        'PreferredDevice': device_bytes(card['device']),
        'Size': dbus.UInt64(card.get('size', 0), variant_level=1),
        'Drive': dbus.ObjectPath(drive, variant_level=1),
        'ReadOnly': dbus.Boolean(False, variant_level=1),
    }, [('OpenDevice', 'sa{sv}', 'h', open_device(card))])
    mock.object_manager_emit_added(block)
    for number, part in enumerate(parts, 1):
        mock.AddObject(part, BLOCK, {
            'Device': device_bytes(card['device'] + str(number)),
            'Size': dbus.UInt64(0, variant_level=1),
            'Drive': dbus.ObjectPath(drive, variant_level=1),
        }, [])
        dbusmock.get_object(part).AddProperties(PARTITION, {
            'Table': dbus.ObjectPath(block, variant_level=1),
            'Number': dbus.UInt32(number, variant_level=1),
        })
        mock.object_manager_emit_added(part)


def unplug(mock, name):
    drive, block, parts = object_paths(CARDS[name])
    for path in parts + [block, drive]:
        mock.object_manager_emit_removed(path)
        mock.RemoveObject(path)


def load(mock, parameters):
    config = json.loads(parameters.get('json', '{}'))
    STATE['refuse'] = config.get('refuse', '')
    STATE['delay'] = config.get('delay', 0)
    for card in config.get('cards', []):
        card['fd'] = os.open(card['image'], os.O_RDONLY | os.O_CLOEXEC)
        try:
            card['direct_fd'] = os.open(card['image'], os.O_RDONLY | os.O_CLOEXEC | os.O_DIRECT)
        except OSError:  # a file system without direct reads
            card['direct_fd'] = None
        CARDS[card['name']] = card
        plug(mock, card['name'])
    mock.AddMethods(TEST, [
        ('Plug', 's', '', lambda self, name: plug(mock, name)),
        ('Unplug', 's', '', lambda self, name: unplug(mock, name)),
        ('OpenCount', '', 'u', lambda self: STATE['opened']),
        ('OpenFlags', '', 's', lambda self: ','.join(str(f) for f in STATE['flags'])),
    ])
