"""A dbusmock template for the dun tests: the stock NetworkManager template with activations
that go through "activating" before they are up, deactivations that go through "deactivating"
and then vanish, an agent manager, and switches the tests set through the mock interface:
fail the next N activations (refused, at once, or after a while in "activating", with a state
reason), leave activations hanging in "activating", or ask the registered secret agent for a
setting's secrets first. Run as: python3 -m dbusmock --template THIS_FILE (system bus)."""

import json

import dbus
import dbus.service
import dbusmock
from dbusmock import MOCK_IFACE
from dbusmock.templates import networkmanager as stock
# The stock template's mock methods must be this module's own for dbusmock to attach them.
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 pylint: disable=wildcard-import
from gi.repository import GLib

BUS_NAME = stock.BUS_NAME
MAIN_OBJ = stock.MAIN_OBJ
MAIN_IFACE = stock.MANAGER_IFACE
SYSTEM_BUS = True
IS_OBJECT_MANAGER = stock.IS_OBJECT_MANAGER

ACTIVE_IFACE = stock.ACTIVE_CONNECTION_IFACE
AGENT_MANAGER_PATH = "/org/freedesktop/NetworkManager/AgentManager"
AGENT_MANAGER_IFACE = "org.freedesktop.NetworkManager.AgentManager"
AGENT_PATH = "/org/freedesktop/NetworkManager/SecretAgent"
AGENT_IFACE = "org.freedesktop.NetworkManager.SecretAgent"

STEP_MS = 60  # between two state changes of one activation

# What the next activations do; set through the mock interface below.
PLAN = {"fail": 0, "mode": "later", "reason": 0, "hang": False, "secrets": "", "broken": {}}
STICKY = set()  # active connections that never finish going down
ANSWERS = []  # the secret agent's answers, for the test to read
AGENTS = {}  # identifier -> unique bus name of the agent


class AgentManager(dbus.service.Object):
    # dbusmock's method lookup looks here first, then at the decorated methods.
    methods = {}
    interface = AGENT_MANAGER_IFACE

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature="s", out_signature="",
                         sender_keyword="sender")
    def Register(self, identifier, sender=None):
        AGENTS[str(identifier)] = str(sender)

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature="su", out_signature="",
                         sender_keyword="sender")
    def RegisterWithCapabilities(self, identifier, _capabilities, sender=None):
        AGENTS[str(identifier)] = str(sender)

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature="", out_signature="",
                         sender_keyword="sender")
    def Unregister(self, sender=None):
        for key in [k for k, v in AGENTS.items() if v == str(sender)]:
            del AGENTS[key]


def set_state(path, state, reason):
    obj = dbusmock.get_object(path)
    obj.Set(ACTIVE_IFACE, "State", dbus.UInt32(state))
    obj.EmitSignal(ACTIVE_IFACE, "StateChanged", "uu", [dbus.UInt32(state), dbus.UInt32(reason)])


def remove_active(path):
    manager = dbusmock.get_object(stock.MANAGER_OBJ)
    active = manager.Get(stock.MANAGER_IFACE, "ActiveConnections")
    if path in active:
        active.remove(dbus.ObjectPath(path))
        manager.SetProperty(stock.MANAGER_OBJ, stock.MANAGER_IFACE, "ActiveConnections", active)
    manager.object_manager_emit_removed(path)
    manager.RemoveObject(path)


def go_down(path, reason):
    """State 4 with the reason, then the object vanishes, as NetworkManager does."""
    if path not in dbusmock.mockobject.objects:
        return False
    set_state(path, stock.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_DEACTIVATED, reason)
    remove_active(path)
    return False


def come_up(path):
    if path in dbusmock.mockobject.objects:
        set_state(path, stock.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_ACTIVATED, 1)
    return False


def ask_secrets(path, profile, setting):
    sender = next(iter(AGENTS.values()), None)
    if sender is None:
        GLib.timeout_add(STEP_MS, go_down, path, 9)  # no secrets
        return False
    manager = dbusmock.get_object(stock.MANAGER_OBJ)
    agent = manager.connection.get_object(sender, AGENT_PATH, introspect=False)
    settings = dbusmock.get_object(profile).ConnectionGetSettings(dbusmock.get_object(profile))

    def answered(secrets):
        ANSWERS.append(json.loads(json.dumps(secrets)))
        GLib.timeout_add(STEP_MS, come_up, path)

    def refused(error):
        ANSWERS.append({"error": error.get_dbus_name()})
        GLib.timeout_add(STEP_MS, go_down, path, 9)

    agent.GetSecrets(settings, dbus.ObjectPath(profile), setting, dbus.Array([], signature="s"),
                     dbus.UInt32(1), dbus_interface=AGENT_IFACE,
                     reply_handler=answered, error_handler=refused)
    return False


def activate_connection(self, conn, dev, ap):
    if PLAN["fail"] > 0 and PLAN["mode"] == "refuse":
        PLAN["fail"] -= 1
        raise dbus.exceptions.DBusException("Connection is not available on this device",
                                            name="org.freedesktop.NetworkManager.ConnectionNotAvailable")
    manager = dbusmock.get_object(stock.MANAGER_OBJ)
    active = manager.Get(stock.MANAGER_IFACE, "ActiveConnections")
    count = 0
    while dbus.ObjectPath("/org/freedesktop/NetworkManager/ActiveConnection/%d" % count) in active \
            or "/org/freedesktop/NetworkManager/ActiveConnection/%d" % count in dbusmock.mockobject.objects:
        count += 1
    devices = [dev] if str(dev) != "/" else []
    path = stock.AddActiveConnection(self, devices, conn, ap, str(count),
                                     dbus.UInt32(stock.NMActiveConnectionState
                                                 .NM_ACTIVE_CONNECTION_STATE_ACTIVATING))
    dbusmock.get_object(path).EmitSignal(ACTIVE_IFACE, "StateChanged", "uu",
                                         [dbus.UInt32(1), dbus.UInt32(0)])
    profile_id = str(dbusmock.get_object(str(conn)).settings["connection"]["id"])
    if profile_id in PLAN["broken"]:
        GLib.timeout_add(STEP_MS * 2, go_down, path, PLAN["broken"][profile_id])
    elif PLAN["fail"] > 0:
        PLAN["fail"] -= 1
        if PLAN["mode"] == "now":
            # Down before the caller even has the reply.
            go_down(path, PLAN["reason"])
        elif PLAN["mode"] == "linger":
            # Failing, and then stuck in "deactivating" for good.
            STICKY.add(path)
            GLib.timeout_add(STEP_MS, set_state, path, 3, PLAN["reason"])
        else:
            GLib.timeout_add(STEP_MS * 2, go_down, path, PLAN["reason"])
    elif PLAN["hang"]:
        pass
    elif PLAN["secrets"]:
        GLib.timeout_add(STEP_MS, ask_secrets, path, str(conn), PLAN["secrets"])
    else:
        GLib.timeout_add(STEP_MS, come_up, path)
    return dbus.ObjectPath(path)


def deactivate_connection(self, active_conn_path):
    path = str(active_conn_path)
    manager = dbusmock.get_object(stock.MANAGER_OBJ)
    if dbus.ObjectPath(path) not in manager.Get(stock.MANAGER_IFACE, "ActiveConnections"):
        raise dbus.exceptions.DBusException("The connection was not active.",
                                            name="org.freedesktop.NetworkManager.ConnectionNotActive")
    set_state(path, stock.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_DEACTIVATING, 2)
    if path not in STICKY:
        GLib.timeout_add(STEP_MS, go_down, path, 2)


def load(mock, parameters):
    stock.load(mock, parameters)
    manager = dbusmock.get_object(stock.MANAGER_OBJ)
    manager.activate_connection = activate_connection
    manager.deactivate_connection = deactivate_connection
    mock.agent_manager = AgentManager(mock.connection, AGENT_MANAGER_PATH)


@dbus.service.method(MOCK_IFACE, in_signature="ss", out_signature="o")
def AddProfile(self, name, kind):
    """A connection profile with this id and type ("vpn", "gsm" ...)."""
    return dbus.ObjectPath(self.SettingsAddConnection(
        {"connection": {"id": str(name), "type": str(kind)}}))


@dbus.service.method(MOCK_IFACE, in_signature="isu", out_signature="")
def FailActivations(self, count, mode, reason):
    """The next `count` activations fail: mode "refuse" (the call fails), "now" (down before
    the reply), "later" (down after a while in activating) or "linger" (deactivating with the
    reason, and never gone), with the state reason."""
    PLAN.update(fail=int(count), mode=str(mode), reason=int(reason))


@dbus.service.method(MOCK_IFACE, in_signature="b", out_signature="")
def HangActivations(self, hang):
    PLAN["hang"] = bool(hang)


@dbus.service.method(MOCK_IFACE, in_signature="s", out_signature="")
def AskSecrets(self, setting):
    """Activations ask the registered agent for this setting's secrets ("" stops it)."""
    PLAN["secrets"] = str(setting)


@dbus.service.method(MOCK_IFACE, in_signature="", out_signature="s")
def SecretAnswers(self):
    return json.dumps(ANSWERS)


@dbus.service.method(MOCK_IFACE, in_signature="su", out_signature="")
def BreakProfile(self, name, reason):
    """Every activation of the profile with this id fails after a while, with the reason."""
    PLAN["broken"][str(name)] = int(reason)


@dbus.service.method(MOCK_IFACE, in_signature="", out_signature="a{ss}")
def Agents(self):
    """The registered secret agents: identifier -> unique bus name."""
    return dbus.Dictionary(AGENTS, signature="ss")
