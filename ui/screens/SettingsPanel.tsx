// The settings popover's panel: every control writes its record at once (no save button) and
// follows changes made elsewhere, such as a snooze chosen from the tray.
import { settings } from '../config';
import { getNotifySettings, subscribeNotifySettings, updateNotifySettings } from '../services/NotifySettings';
import { getUpdateSettings, subscribeUpdateSettings, updateUpdateSettings } from '../services/UpdateSettings';
import { updateManager, type UpdateManager } from '../services/updates/UpdateManager';
import { AutostartToggle } from './settings/AutostartToggle';
import { CheckRow } from './settings/CheckRow';
import { KeywordField } from './settings/KeywordField';
import { PageZoomRow } from './settings/PageZoomRow';
import { PreviewModeGroup } from './settings/PreviewModeGroup';
import { QuietHoursGroup } from './settings/QuietHoursGroup';
import { snoozeLineText } from './settings/snoozeLineText';
import { UpdateRow } from './settings/UpdateRow';
import { useStoreRecord } from './settings/useStoreRecord';
import { Icon } from './Icon';

export interface SettingsPanelProps {
  onClose(): void;
  /** The update manager to show; the UI layer's own by default. */
  manager?: UpdateManager;
}

const KEEP_MOBILE_TOOLTIP =
  '끄면 PC를 쓰는 동안(3분 안에 키보드·마우스 입력) 휴대폰에는 채팅 알림이 오지 않고, 3분 넘게 손을 떼면 휴대폰으로 옵니다';

export function SettingsPanel({ onClose, manager = updateManager }: SettingsPanelProps) {
  const notify = useStoreRecord(getNotifySettings, subscribeNotifySettings);
  const updates = useStoreRecord(getUpdateSettings, subscribeUpdateSettings);
  const snooze = snoozeLineText(notify.snoozeUntil, Date.now());

  return (
    <section class="lm-settings" role="dialog" aria-label="설정">
      <div class="lm-settings__head">
        <h2 class="lm-settings__title">
          <Icon name="settings" size={14} />
          {' 설정'}
        </h2>
        <button type="button" class="lm-settings__close" aria-label="설정 닫기" onClick={() => onClose()}>
          <Icon name="x" size={14} />
        </button>
      </div>
      <div class="lm-settings__body">
        {snooze !== null && (
          <div class="lm-settings__snooze">
            <span>{snooze}</span>
            <button
              type="button"
              class="lm-settings__resume"
              onClick={() => updateNotifySettings({ snoozeUntil: null })}
            >
              알림 다시 켜기
            </button>
          </div>
        )}
        <CheckRow
          label="전체 대화방 알림"
          checked={notify.globalToastEnabled}
          onChange={(on) => updateNotifySettings({ globalToastEnabled: on })}
        />
        <CheckRow
          label="1:1 대화 알림"
          checked={notify.dmToastEnabled}
          onChange={(on) => updateNotifySettings({ dmToastEnabled: on })}
        />
        <CheckRow
          label="알림 소리"
          checked={notify.soundEnabled}
          onChange={(on) => updateNotifySettings({ soundEnabled: on })}
        />
        <CheckRow
          label="PC 사용 중에도 휴대폰 알림 받기"
          checked={notify.keepMobileNotify}
          onChange={(on) => updateNotifySettings({ keepMobileNotify: on })}
          hint="끄면 PC 사용 중엔 휴대폰 조용"
          title={KEEP_MOBILE_TOOLTIP}
        />
        <PreviewModeGroup value={notify.previewMode} onChange={(mode) => updateNotifySettings({ previewMode: mode })} />
        <QuietHoursGroup value={notify.quietHours} onChange={(quietHours) => updateNotifySettings({ quietHours })} />
        <KeywordField />
        <PageZoomRow />
        <AutostartToggle />
        <div class="lm-settings__version">{`버전 ${settings.appVersion}`}</div>
        <UpdateRow manager={manager} />
        <CheckRow
          label="시작할 때 새 버전 자동 설치"
          checked={updates.autoInstallOnLaunch}
          onChange={(on) => updateUpdateSettings({ autoInstallOnLaunch: on })}
        />
      </div>
    </section>
  );
}
