# The mail walk, sourced by demo/walk.sh after the Office steps: Outlook's stand-in in
# the office host program loads the installed library as Outlook loads its add-in, two
# mails are composed and sent, and every sent mail becomes a message file in sent/.
# The walk prints its own steps; its one form (the send gate's box about the changed
# subject) is answered by a person at a terminal, else by the scripted answer below.

office_host_program=$build/bin/sorvane_office_host
sent=$dir/sent

# outlook_host ACTIONS... -- ARGS: runs the office host program with ARGS as tool runs
# SorvaneTool. The walk's steps and their lines are shown as it printed them, everything
# else in the pane (the ribbons' refresh lines, the forms) behind "    | ".
outlook_host() {
  answered sorvane_office_host "$office_host_program" $'/^==> /b\n/^    /b\n/^$/b\ns/^/    | /' "$@"
}

step "Outlook" "a new mail with the default marking, a quick-select entry, Send; then a mail whose subject prefix was deleted: refused once, its prefix restored, sent. Sent mails go to $sent"
[ -x "$office_host_program" ] || { say "demo: $office_host_program was not built"; exit 1; }
outlook_host 'wait:subject has been changed' 'pick:OK' 'wait:Outlook walk done' \
  -- outlook --sent "$sent"
for f in "$sent"/*.eml; do
  [ -f "$f" ] || { say "demo: no mail was sent into $sent"; exit 1; }
  say "    $f: $(grep -m1 '^Subject: ' "$f" | tr -d '\r')"
done
