# The main window of tamblix-client built by a plain Tcl script: the same
# title, geometry, theme, styles, widgets, options and grid as the client
# builds through the C API, in the same order, ending with one `update` as
# the client does. Sourced by wish for the toolkit's own baseline.
#
#   wish8.6 main-window.tcl LOGO_BASE64_FILE
#
# The logo's Base64 text is read from a file (extracted from the client's
# source by bench/lib/common.sh), so both draw the same image.

namespace eval ::tamblix {}

# The client's commands are C++; here they do nothing.
foreach cmd {username_key route_all_changed more_route toggle otp_accept otp_cancel otp_grab} {
    proc ::tamblix::$cmd {args} {}
}

set f [open [lindex $argv 0]]
set logo_data [read -nonewline $f]
close $f

set title "Norvane Tamblix Client V1.0"
wm title . $title
. configure -background "#E9EFF1"
wm geometry . 800x700

ttk::style theme use clam
ttk::style configure . -font {"Noto Sans TC" 11}
ttk::style configure TEntry -padding 2
ttk::style configure TLabel -background white -foreground #333
ttk::style configure TCombobox -fieldbackground lightgrey -background lightgrey
ttk::style configure InitialConnect.TButton -background #D3D3D3 -foreground black -padding {25 2}
ttk::style map InitialConnect.TButton -background {active #C0C0C0}
ttk::style configure Disconnect.TButton -background #00ca9d -foreground white -padding {25 2}
ttk::style map Disconnect.TButton -background {active darkgreen}
ttk::style configure Grey.TButton -background lightgrey -foreground white -padding {25 2}
ttk::style map Grey.TButton -background {active grey}
ttk::style configure MoreRoute.TButton -background lightgrey -foreground black -padding {10 0}
ttk::style map MoreRoute.TButton -background {active grey}
ttk::style configure DisabledConnect.TButton -background #D3D3D3 -foreground black -padding {25 2}
ttk::style map DisabledConnect.TButton -background {active grey}
ttk::style configure Disabled.TEntry -foreground black -fieldbackground #D3D3D3 -background #D3D3D3

proc text_label {path text pad_right} {
    label $path -text $text -background white -anchor w
    pack $path -side left -padx [list 0 $pad_right] -pady 0
}
proc checkbutton_look {path} {
    $path configure -highlightthickness 0 -borderwidth 0 -background white -activebackground white
}
proc row_frame {path row padx pady sticky_west} {
    frame $path -background white
    set grid [list grid $path -row $row -column 0 -columnspan 4 -padx $padx -pady $pady]
    if {$sticky_west} { lappend grid -sticky w }
    {*}$grid
}

frame .c -background white -borderwidth 1 -relief raised
place .c -relx 0.5 -rely 0.5 -anchor center -width 750 -height 600
image create photo ::tamblix::logo_img -format png -data $logo_data
label .c.logo -image ::tamblix::logo_img -background white
place .c.logo -x 20 -y 20 -anchor nw
label .c.title -text $title -font {"Noto Sans TC" 16 bold} -background white -foreground #333
place .c.title -relx 0.5 -y 60 -anchor center

frame .c.form -background white
place .c.form -x 20 -y 90 -width 710 -height 480
grid columnconfigure .c.form {0 1 2 3} -weight 1
grid rowconfigure .c.form 7 -weight 1

row_frame .c.form.server 0 2 2 1
text_label .c.form.server.label "VPN Server" 65
ttk::entry .c.form.server.entry -width 40
pack .c.form.server.entry -side left -padx {0 20} -pady 0
text_label .c.form.server.port_label "Port" 15
ttk::entry .c.form.server.port -width 11
.c.form.server.port insert 0 443
pack .c.form.server.port -side left -padx {2 0} -pady 0

set ::tamblix::verify_cert 1
checkbutton .c.form.verify -text "Server Certificate Verification" -variable ::tamblix::verify_cert
checkbutton_look .c.form.verify
grid .c.form.verify -row 1 -column 0 -columnspan 4 -sticky w -padx 135 -pady 2

row_frame .c.form.user 2 2 2 1
text_label .c.form.user.label "User / Email" 57
ttk::entry .c.form.user.entry -width 61
pack .c.form.user.entry -side left -padx 2 -pady 0
bind .c.form.user.entry <Key> ::tamblix::username_key

row_frame .c.form.password 3 2 2 1
text_label .c.form.password.label "Password" 73
ttk::entry .c.form.password.entry -width 61 -show *
pack .c.form.password.entry -side left -padx 2 -pady 0

row_frame .c.form.type 4 2 2 1
text_label .c.form.type.label "VPN Type" 75
set ::tamblix::vpn_type Auto
ttk::combobox .c.form.type.combo -textvariable ::tamblix::vpn_type -state readonly \
    -width 40 -values {Auto WireGuard OpenVPN IPsec}
pack .c.form.type.combo -side left -padx {0 40} -pady 0

row_frame .c.form.routes 5 10 2 1
ttk::button .c.form.routes.more -text "More Route" -style MoreRoute.TButton -command ::tamblix::more_route
pack .c.form.routes.more -side left -padx {130 20}
set ::tamblix::default_route 0
checkbutton .c.form.routes.all -text "Route All Traffic Through VPN" -variable ::tamblix::default_route
checkbutton_look .c.form.routes.all
pack .c.form.routes.all -side left
trace add variable ::tamblix::default_route write ::tamblix::route_all_changed

row_frame .c.form.toggle 6 0 {15 10} 0
ttk::button .c.form.toggle.button -text Connect -style InitialConnect.TButton -command ::tamblix::toggle
pack .c.form.toggle.button -padx 50 -ipadx 20 -ipady 2

frame .c.form.log
scrollbar .c.form.log.vbar -command {.c.form.log.text yview}
text .c.form.log.text -wrap word -height 8 -background #f9f9f9 -borderwidth 1 \
    -relief solid -font {Consolas 11} -yscrollcommand {.c.form.log.vbar set}
pack .c.form.log.vbar -side right -fill y
pack .c.form.log.text -side left -fill both -expand 1
grid .c.form.log -row 7 -column 0 -columnspan 4 -sticky nsew -padx 2 -pady 2
foreach colour {red green blue} {
    .c.form.log.text tag configure $colour -foreground $colour
}

update
