#!/usr/bin/env bash
# Runs a command beside a private system bus, in a mount namespace of its own:
#   system_bus.sh CMD [ARGS...]
# Inside the namespace a directory is bound over /run/dbus, where a dbus-daemon of the system bus
# type listens (no service activation: what runs on it is what the command starts), an empty one
# over /etc/polkit-1/rules.d (the command writes its rules there) and one over /var/lib/PackageKit
# (a transaction list of this run alone). Everything started inside sees that bus as the system
# bus, of whatever user; packagekitd takes no other address. The command starts polkitd and
# packagekitd itself and finds the rules directory in ZORV_TEST_POLKIT_RULES.
# Not as root, or for a test binary asked for its list, CMD runs as it is (its tests skip then).
set -euo pipefail

if [[ $(id -u) != 0 || " $* " == *" --gtest_list_tests "* ]]; then
    exec "$@"
fi
if [[ -z ${ZORV_SYSTEM_BUS_NAMESPACE:-} ]]; then
    ZORV_SYSTEM_BUS_NAMESPACE=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

work=$(mktemp -d /tmp/zorv-system-bus.XXXXXX)
bus_pid=
cleanup() {
    [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null
    for mount in /var/lib/PackageKit /etc/polkit-1/rules.d /run/dbus; do
        umount "$mount" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -m 755 "$work/run-dbus" "$work/rules" "$work/packagekit"
mount --bind "$work/run-dbus" /run/dbus
mount --bind "$work/rules" /etc/polkit-1/rules.d
mount --bind "$work/packagekit" /var/lib/PackageKit

# Debian's system bus policy, less its service activation and its user switch; root may monitor.
cat >"$work/system.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus" send_member="UpdateActivationEnvironment"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Debug.Stats"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.systemd1.Activator"/>
  </policy>
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.systemd1.Activator"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <includedir>/etc/dbus-1/system.d</includedir>
</busconfig>
CONF

dbus-daemon --config-file="$work/system.conf" --nofork --nopidfile --nosyslog &
bus_pid=$!
for _ in $(seq 100); do
    [[ -S /run/dbus/system_bus_socket ]] && break
    sleep 0.05
done
[[ -S /run/dbus/system_bus_socket ]] || {
    echo "system_bus: the private system bus did not come up" >&2
    exit 1
}

export ZORV_TEST_POLKIT_RULES=/etc/polkit-1/rules.d
"$@"
