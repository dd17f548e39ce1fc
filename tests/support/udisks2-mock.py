#!/usr/bin/env python3
'''udisks2-mock.py JSON: a private system bus with the disk service's stand-in
(udisks2_template.py, given JSON) on it, for as long as standard input stays open.

Prints "address ADDRESS" once the service answers there (without {"service": false} in
JSON, the bus has none), or "skip: REASON" where the mock can't run on this machine. Each
line "Plug NAME" or "Unplug NAME" on standard input puts that card in or takes it out, and
is answered "done"; "OpenCount" is answered "done N", N the calls of OpenDevice so far,
and "OpenFlags" "done F,F,...", the flags each call gave.'''

import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import dbus
    import dbusmock
except ImportError as error:
    print(f'skip: python3-dbusmock is not installed for {sys.executable} ({error})', flush=True)
    sys.exit(0)
if not shutil.which('dbus-daemon'):
    print('skip: dbus-daemon is missing (package dbus-daemon)', flush=True)
    sys.exit(0)

config = json.loads(sys.argv[1])
template = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'udisks2_template.py')
# The bus is this program's child, so that it is reaped when it ends (a container's first
# process may reap no one), and its socket lies in a folder that goes with it.
with tempfile.TemporaryDirectory(prefix='quorvane-bus-') as folder:
    conf = os.path.join(folder, 'bus.conf')
    with open(conf, 'w', encoding='utf-8') as out:
        out.write(f'''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <keep_umask/>
  <listen>unix:dir={folder}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
''')
    bus = subprocess.Popen(['dbus-daemon', '--nofork', '--print-address=1', '--config-file=' + conf],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           universal_newlines=True)
    server = None
    try:
        os.environ['DBUS_SYSTEM_BUS_ADDRESS'] = bus.stdout.readline().strip()
        if config.get('service', True):
            server, mock = dbusmock.DBusTestCase.spawn_server_template(
                template, {'json': json.dumps(config)}, stdout=subprocess.DEVNULL,
                system_bus=True)
        print('address ' + os.environ['DBUS_SYSTEM_BUS_ADDRESS'], flush=True)
        for line in sys.stdin:
            words = line.split()
            answer = getattr(mock, words[0])(*words[1:], dbus_interface='org.quorvane.Test') \
                if words and server else None
            print('done' if answer is None else f'done {answer}', flush=True)
    finally:
        for process in (server, bus):
            if process:
                process.terminate()
                process.wait()
