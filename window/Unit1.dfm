object Form1: TForm1
  Left = 258
  Top = 179
  Caption = 'おまえは漢（おとこ）か？そうなのか？'
  ClientHeight = 723
  ClientWidth = 992
  Color = clBtnFace
  Font.Charset = SHIFTJIS_CHARSET
  Font.Color = clWindowText
  Font.Height = -12
  Font.Name = 'ＭＳ Ｐゴシック'
  Font.Style = []
  OldCreateOrder = False
  OnMouseDown = FormMouseDown
  PixelsPerInch = 96
  TextHeight = 12
  object CppWebBrowser1: TCppWebBrowser
    Left = 0
    Top = 0
    Width = 992
    Height = 723
    Align = alClient
    TabOrder = 0
    OnBeforeNavigate2 = CppWebBrowser1BeforeNavigate2
    OnNewWindow2 = CppWebBrowser1NewWindow2
    ControlData = {
      4C00000087660000B94A00000000000000000000000000000000000000000000
      000000004C000000000000000000000001000000E0D057007335CF11AE690800
      2B2E126208000000000000004C0000000114020000000000C000000000000046
      8000000000000000000000000000000000000000000000000000000000000000
      00000000000000000100000000000000000000000000000000000000}
  end
  object Timer1: TTimer
    Interval = 100
    OnTimer = Timer1Timer
    Left = 552
    Top = 192
  end
end
